#pragma once

#include <vector>

#include "render/png_out.h"

namespace render {

/// A rectangle of pixels: columns X0 to X1 - 1, rows Y0 to Y1 - 1.
struct PixelBox {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

/// A photograph cut out of a page raster: where it lies and its JPEG file.
struct Photo {
  PixelBox Box;
  std::vector<unsigned char> Jpeg;
  int Quality = 0;
  double Ssim = 0;  ///< of the decoded JPEG against the page's own pixels
};

/// Chooses, among `placements` (where the page draws raster images, in pixels of `page`, and
/// possibly reaching beyond it), the photographs worth storing as JPEG, and encodes them. Each
/// placement is clipped to the page and merged with those it overlaps, trimmed to its busy
/// blocks and grown again over its smooth edges (a sky); a box is a photograph
/// when it is large enough and holds many colours (a photograph has a colour for every few
/// pixels, a screenshot or a drawing a few hundred in all). Each is encoded at the lowest
/// quality of a short ladder whose SSIM against the page's pixels keeps the whole page at
/// kMinPageSsim or above; a box that no quality keeps so close is left out, and stays in the
/// background with the rest of the page.
std::vector<Photo> CutPhotos(const BgrImage& page, const std::vector<PixelBox>& placements);

/// CutPhotos trims a photograph to its busy blocks, which may leave a strip along its image's
/// edge in the background (a block that the edge cuts short has too few colours). A page drawn
/// as SVG has no copy of the image under its pictures, so there each photograph takes in the
/// images it covers but for less than kMaxWiden pixels on each side, encoded anew at its quality.
void WidenToImages(const BgrImage& page, const std::vector<PixelBox>& placements,
                   std::vector<Photo>* photos);
inline constexpr int kMaxWiden = 16;

/// Paints each photograph's box in `page` (whose pixels the caller may write) with the box's
/// mean colour, but for a border of kPhotoSeam pixels: the background then compresses as if
/// the photograph were not there, and no gap opens along its edges however the browser rounds
/// the positions of the two pictures.
void CoverPhotos(unsigned char* data, int stride, const std::vector<Photo>& photos);

/// Baseline JPEG of BGR pixels at `quality` (1-100), chroma halved both ways, Huffman tables
/// optimised. Not progressive: on these pages progressive scans saved 0-4 % and took three times
/// as long to decode, on the reader's phone as in the SSIM check. False when the library fails
/// (out of memory).
bool EncodeJpeg(const BgrImage& image, int quality, std::vector<unsigned char>* out);

/// Decodes a JPEG into BGR pixels, rows packed. False when it is not a JPEG the library reads.
bool DecodeJpeg(const std::vector<unsigned char>& jpeg, std::vector<unsigned char>* bgr, int* width,
                int* height);

/// Mean SSIM (Wang et al. 2004) of two images of the same size over 7 x 7 windows with uniform
/// weights, K1 = 0.01, K2 = 0.03 and a range of 255, per channel and averaged over the three.
/// Windows are taken every `step` pixels across and down (1: every window). Images of different
/// sizes, or smaller than a window, compare as 0. Memory stays a few rows of sums.
double Ssim(const BgrImage& a, const BgrImage& b, int step = 1);

/// The page as a whole keeps at least this SSIM against its full-colour render.
inline constexpr double kMinPageSsim = 0.99;
/// A photograph keeps at least this SSIM on its own, however small its share of the page.
inline constexpr double kMinPhotoSsim = 0.97;
inline constexpr int kPhotoSeam = 2;

}  // namespace render
