#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <poppler.h>

namespace render {

/// The SVG's units a point. cairo draws a page at one device pixel a unit: at one a point it
/// would widen every line thinner than a point to a point and draw the bitmaps of Type 3 glyphs
/// at 72 dpi. At ten, lines keep their width down to 0.1 pt, and the glyphs of TeX's bitmap
/// fonts (made for 600 dpi and so) come at 720 dpi, enlarged rather than thinned out: at 360 dpi
/// they came out lumpy. The picture's width and height stay in points.
inline constexpr double kSvgUnitsPerPoint = 10;

/// The page as SVG, drawn by poppler's cairo backend in units of 1/kSvgUnitsPerPoint pt: the
/// crop box, turned as the page is shown, is the picture's view box, so nothing outside it is
/// seen. Empty when cairo fails. `for_printing` draws it as poppler prints: a JPEG image is kept
/// as its own bytes instead of being written out again as PNG, many times faster where the
/// images are to be left out.
///
/// `coarse_masks` draws soft masks at 72 dpi. poppler draws each soft mask as a picture of the
/// clip's extent at the device's resolution: at ten units a point, a page of 25 masks the size
/// of the page took a minute and 7 MB. The shapes keep their units; the masks, mostly fadings
/// smooth at any resolution, take a point a pixel.
std::string PageSvg(PopplerPage* page, bool for_printing = false, bool coarse_masks = false);

/// The SVG with each glyph that cairo wrote as a grid of unit squares (a Type 3 glyph drawn
/// from a bitmap) written as one path around the squares: the same shape, filled as the text
/// is, in a few hundred bytes where the squares took tens of thousands, and without the seams
/// a browser draws between squares.
std::string OutlineBitmapGlyphs(std::string_view svg);

/// An image enlarged so that each of its pixels covers this many pixels of the screen or more
/// is drawn without smoothing by poppler and by PDF viewers (a QR code, a small bitmap diagram,
/// a screenshot read zoomed): so it is in the SVG.
inline constexpr double kPixelatedFrom = 4;
/// The screen's resolution that rule is taken at for the SVG, which is shown zoomed: 300 % on a
/// phone of density 3 (the printed size is 288 dpi there). PDF viewers stop smoothing an image
/// sooner: pdf.js once its pixels are enlarged at all.
inline constexpr double kZoomedDpi = 864;

/// The SVG with each image that is enlarged as kPixelatedFrom says, at `pixels_per_unit` pixels
/// of the screen a unit of the SVG, drawn with its pixels as squares instead of smoothed over.
std::string PixelateEnlargedImages(std::string_view svg, double pixels_per_unit);

/// Why an SVG from PageSvg would look different from the page's raster or be slow to paint,
/// or "" when it is safe to show in its place: glyphs drawn from bitmaps (Type 3 fonts come out
/// as grids of squares), masks, filters and blend modes (transparency groups turn into large,
/// slow pictures). Raster images are safe: they are drawn at their own size, as a PDF viewer
/// draws them, and the page's size limit beside its raster (kMaxVectorRatio) holds them.
std::string_view VectorUnsafe(std::string_view svg);

/// cairo's SVG made smaller without changing what it draws: no blanks between elements, path
/// data relative and without needless blanks, coordinates to 0.1 unit of PageSvg (0.01 pt; finer
/// where a transform enlarges them), colours as #rrggbb, default opacities left out, short glyph
/// names, twin groups of text as one and the glyphs of a baseline in a group that gives their y;
/// the overflow of glyph symbols and the styles many elements repeat said once, as rules of a
/// <style> element.
std::string MinifySvg(std::string_view svg);

/// A vector page is kept when it is at most this many times the bytes of the page's raster
/// background (beyond that it is a page of many small shapes, slow to paint), or when it is
/// small whatever the raster (a page of a few words).
inline constexpr double kMaxVectorRatio = 3;
inline constexpr size_t kSmallVector = 32 * 1024;

/// True when an SVG of `svg_bytes` may stand for a raster of `raster_bytes` (kMaxVectorRatio,
/// kSmallVector).
bool VectorFits(size_t svg_bytes, size_t raster_bytes);

}  // namespace render
