/*
 * Supports the sharper raster by scaling photo boxes to its resolution before covering them,
 * weighing its bytes against the background's, and checking whether a page has ink outside its
 * pictures.
 */
#include "render/sharp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace render {
void CoverPhotosScaled(unsigned char* data, int stride, const std::vector<Photo>& photos,
                       double scale) {
  std::vector<Photo> boxes(photos.size());
  for (size_t i = 0; i < photos.size(); ++i) {
    const PixelBox& b = photos[i].Box;
    // Low edges round down and high edges round up, so the box covers every pixel it touches: X0
    // 3, X1 7 at scale 1.25 give 3 and 9.
    boxes[i].Box = PixelBox{
        static_cast<int>(std::floor(b.X0 * scale)), static_cast<int>(std::floor(b.Y0 * scale)),
        static_cast<int>(std::ceil(b.X1 * scale)), static_cast<int>(std::ceil(b.Y1 * scale))};
  }
  CoverPhotos(data, stride, boxes);
}

bool SharpFits(size_t sharp_bytes, size_t bg_bytes, double scale) {
  // The allowance grows with pixel area: 3.5 at scale 2, but 3.5 × 1.5625 / 4 ≈ 1.37 at scale
  // 1.25.
  double ratio = kMaxSharpRatio * scale * scale / (kSharpScale * kSharpScale);
  return sharp_bytes <= kSmallSharp ||
         static_cast<double>(sharp_bytes) <= ratio * static_cast<double>(bg_bytes);
}

bool HasInkBesideImages(const BgrImage& page, const std::vector<PixelBox>& images) {
  for (int y = 0; y < page.Height; ++y) {
    const unsigned char* row = page.Data + static_cast<ptrdiff_t>(y) * page.Stride;
    for (int x = 0; x < page.Width; ++x) {
      const unsigned char* p = row + static_cast<ptrdiff_t>(x) * 3;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        continue;
      }
      // Boxes are half-open and widened by kPhotoSeam. The first non-white pixel outside them all
      // ends the scan.
      bool in_image = std::any_of(images.begin(), images.end(), [&](const PixelBox& b) {
        return x >= b.X0 - kPhotoSeam && x < b.X1 + kPhotoSeam && y >= b.Y0 - kPhotoSeam &&
               y < b.Y1 + kPhotoSeam;
      });
      if (!in_image) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace render
