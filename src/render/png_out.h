#pragma once

#include <string>

#include "common/error.h"

namespace render {

/// A tightly described 8-bit BGR raster (3 bytes per pixel, rows `stride` bytes apart).
struct BgrImage {
  const unsigned char* Data = nullptr;
  int Width = 0;
  int Height = 0;
  int Stride = 0;
};

/// Writes `image` as an RGB PNG file at `path` (created anew). On failure the error names the
/// path and the cause (for example a full disk); a partly written file is left in place.
Error WritePng(const std::string& path, const BgrImage& image);

}  // namespace render
