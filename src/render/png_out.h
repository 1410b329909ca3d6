#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace render {

/// A tightly described 8-bit BGR raster (3 bytes per pixel, rows `stride` bytes apart).
struct BgrImage {
  const unsigned char* Data = nullptr;
  int Width = 0;
  int Height = 0;
  int Stride = 0;
};

/// How WritePng stored an image.
struct PngChoice {
  bool Palette = false;  ///< a palette image; otherwise 24-bit RGB or 8-bit grey
  bool Grey = false;     ///< 8-bit grey
  bool Exact = false;    ///< the palette holds every colour of the image (no loss)
  int Colors = 0;        ///< palette entries (0 for RGB)
  int BitDepth = 8;      ///< bits per pixel index or per channel
  int MaxError = 0;      ///< for RGB and grey: how far a sample may be from the original
  int PaletteRows = 0;   ///< for RGB: rows of text and paper drawn from a palette
  std::vector<unsigned char> PaletteRgb;  ///< a palette image's colours, 3 bytes each: R, G, B
};

/// Writes `image` as a PNG file at `path` (created anew) in the smallest form that keeps it
/// looking the same: a palette of the image's own colours when it has at most 16; else a
/// palette chosen for it (16 colours where they keep it close, else more) unless that palette
/// bands its smooth shading; else the smaller of a palette of the image's own colours (when it
/// has at most 256) and near-lossless 8-bit grey (for a grey image) or 24-bit RGB, each
/// sample within PngChoice::MaxError of the original. In RGB, rows of text and paper beside
/// no photograph are drawn from a palette of their colours, as a palette image would be. The
/// palette index takes 1, 2, 4 or 8 bits as the number of colours allows. `choice`, when given,
/// tells which form was written. On failure the error names the path and the cause (for example a
/// full disk); a partly written file is left in place.
Error WritePng(const std::string& path, const BgrImage& image, PngChoice* choice = nullptr);

/// The bytes that WritePng would write for `image`; the error says only what failed.
Error EncodePng(const BgrImage& image, std::vector<unsigned char>* out,
                PngChoice* choice = nullptr);

/// `image` as a palette PNG of `palette_rgb` (1 to 256 colours, 3 bytes each: red, green,
/// blue), each pixel its nearest entry; the index takes as few bits as the palette allows. The
/// error says only what failed.
Error EncodeInPalette(const BgrImage& image, const std::vector<unsigned char>& palette_rgb,
                      std::vector<unsigned char>* out);

}  // namespace render
