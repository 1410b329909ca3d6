#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <poppler.h>

namespace render {

/// The page as SVG, drawn by poppler's cairo backend: the crop box, turned as the page is
/// shown, is the picture's view box, so nothing outside it is seen. Empty when cairo fails.
/// `for_printing` draws it as poppler prints: a JPEG image is kept as its own bytes instead of
/// being written out again as PNG, many times faster where the images are to be left out.
std::string PageSvg(PopplerPage* page, bool for_printing = false);

/// Why an SVG from PageSvg would look different from the page's raster or be slow to paint,
/// or "" when it is safe to show in its place: glyphs drawn from bitmaps (Type 3 fonts come out
/// as grids of squares), raster images (kept at their full size), masks, filters and blend
/// modes (transparency groups turn into large, slow pictures).
std::string_view VectorUnsafe(std::string_view svg);

/// cairo's SVG made smaller without changing what it draws: no blanks between elements, path
/// data relative and without needless blanks, coordinates to 0.01 pt (finer where a transform
/// enlarges them), colours as #rrggbb, default opacities left out, short glyph names, twin groups
/// of text as one and the glyphs of a baseline in a group that gives their y.
std::string MinifySvg(std::string_view svg);

/// A vector page is kept when it is at most this many times the bytes of the page's raster
/// background (beyond that it is a page of many small shapes, slow to paint), or when it is
/// small whatever the raster (a page of a few words).
inline constexpr double kMaxVectorRatio = 3;
inline constexpr size_t kSmallVector = 32 * 1024;

}  // namespace render
