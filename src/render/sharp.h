#pragma once

// The sharper raster of a page that cannot be shown as SVG (bitmap fonts, pictures, masks): the
// page drawn a second time at a higher resolution and stored in its background's palette.
//
// Measured on lshortru.pdf (Type 3 bitmap fonts throughout) beside the 200 dpi background: at
// 300 dpi the sharper raster takes 1.6 times the background's bytes and a tenth of a second a
// page; at 400 dpi 2.1 times (2.0 even in 4 shades of grey), which would more than
// double the book. Drawing once at the higher resolution and reducing that to the background
// cost as much as drawing twice, and made the background a fifth heavier (smoother edges, less
// alike colours).

#include <cstddef>
#include <vector>

#include "common/error.h"
#include "render/photos.h"
#include "render/png_out.h"

namespace render {

/// The sharper raster's resolution as a multiple of the background's: 300 dpi.
inline constexpr double kSharpScale = 1.5;

/// The sharper raster is kept when it takes at most this many times the background's bytes
/// (text pages take 1.5 to 1.8 times; a page past that, of fine hatching or dithered greys,
/// would weigh more than it gains), or when it is small whatever the ratio (a page of a few
/// words).
inline constexpr double kMaxSharpRatio = 1.75;
inline constexpr size_t kSmallSharp = 16 * 1024;

/// Paints `photos`' boxes, enlarged by `scale`, in `page` as CoverPhotos does.
void CoverPhotosScaled(unsigned char* data, int stride, const std::vector<Photo>& photos,
                       double scale);

/// True when `page` has a pixel other than white outside the `images`' boxes (and kPhotoSeam
/// around them): a page that is all pictures, whose own resolution is the limit, gains nothing
/// from a sharper raster.
bool HasInkBesideImages(const BgrImage& page, const std::vector<PixelBox>& images);

}  // namespace render
