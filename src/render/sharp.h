#pragma once

// The sharper raster of a page that cannot be shown as SVG (a page of masks or blend modes, or
// one whose SVG is too large or slow to paint: thousands of tiny glyphs, as in pictures of other
// pages): the page drawn a second time at a higher resolution and stored in its background's
// palette, once the SVG is refused.
//
// Measured on hvfloat.pdf's 22 such pages beside the 200 dpi background: at 400 dpi the sharper
// raster takes 1.8 to 3.4 times the background's bytes, and drawing the book takes a third
// longer (24 s instead of 18 s on two cores). At 300 % on a phone of density 3 its edges are 1.6
// times as steep as the background's (pdf.js, drawing the PDF's vectors, stays steeper); it is
// shown about as soon after the zoom as pdf.js draws the page anew. Drawing once at the higher
// resolution and reducing that to the background cost as much as drawing twice, and made the
// background a fifth heavier.

#include <cstddef>
#include <vector>

#include "common/error.h"
#include "render/photos.h"
#include "render/png_out.h"

namespace render {

/// The sharper raster's resolution as a multiple of the background's.
inline constexpr double kSharpScale = 2;
/// A page too large to be drawn at kSharpScale within the pixel limit is drawn at the scale that
/// fits, down to this one; below it the sharper raster would gain too little.
inline constexpr double kMinSharpScale = 1.25;

/// The sharper raster is kept when it takes at most this many times the background's bytes
/// (pages of text and line art take 1.8 to 3.4 times; a page past that, of fine hatching or
/// dithered greys, would weigh more than it gains), or when it is small whatever the ratio (a
/// page of a few words).
inline constexpr double kMaxSharpRatio = 3.5;
inline constexpr size_t kSmallSharp = 16 * 1024;

/// True when a sharper raster of `sharp_bytes` drawn at `scale` may go beside a background of
/// `bg_bytes` (kMaxSharpRatio at kSharpScale, less for a scale below it, kSmallSharp).
bool SharpFits(size_t sharp_bytes, size_t bg_bytes, double scale);

/// Paints `photos`' boxes, enlarged by `scale`, in `page` as CoverPhotos does.
void CoverPhotosScaled(unsigned char* data, int stride, const std::vector<Photo>& photos,
                       double scale);

/// True when `page` has a pixel other than white outside the `images`' boxes (and kPhotoSeam
/// around them): a page that is all pictures, whose own resolution is the limit, gains nothing
/// from a sharper raster.
bool HasInkBesideImages(const BgrImage& page, const std::vector<PixelBox>& images);

}  // namespace render
