#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace render {

/// The settings of one conversion, as given on the command line.
struct RenderOptions {
  std::string PageFilename = "%03d.page";  ///< checked by CheckPageFilename
  std::string DestDir = ".";
  std::string CssFilename = "qeb.css";
  double Hdpi = 144;
  double Vdpi = 144;
  double Zoom = 1;
  bool Debug = false;
  /// Pages that cannot be shown as SVG are also drawn at kSharpScale times the resolution, for
  /// zooming, once the SVG is refused ("--zoom-raster 0" leaves them out).
  bool ZoomRaster = true;
  int LastPage = 0;  ///< 0: up to the last page of the document
  int Workers = 0;   ///< 0: one per core, at most kMaxWorkers; set by "--jobs"
  std::string PdfPath;
  std::string MainFile;      ///< bare file name of the index document
  double PageTimeLimit = 0;  ///< seconds; 0: kPageTimeLimit (page_watch.h)
  int64_t MemoryLimit = 0;   ///< bytes; 0: as MemoryLimit (page_watch.h) decides
};

inline constexpr int kMaxWorkers = 4;
inline constexpr int kMaxJobs = 16;
/// A page whose raster would hold more pixels is drawn at a lower resolution.
inline constexpr double kMaxPagePixels = 50e6;
/// The pixels of the pages that all workers draw at one time, at most (one page may exceed it).
inline constexpr double kMaxPixelsInFlight = 100e6;

/// Parses the arguments that follow the program name. Every option takes one value; an
/// option that is unknown, unsupported or has a bad value is an error naming it.
Error ParseOptions(const std::vector<std::string>& args, RenderOptions* out);

/// Accepts a file-name pattern with exactly one integer conversion ("%d", "%03d", "%5d"; "%%"
/// is a literal percent sign) and no path separator; anything else is an error.
Error CheckPageFilename(std::string_view pattern);

/// The name for page `number` under a pattern accepted by CheckPageFilename.
std::string FormatPageFilename(std::string_view pattern, int number);

/// The usage text printed with argument errors.
const char* UsageText();

}  // namespace render
