#pragma once

// The page as a list of drawing operations for the viewer to play on a canvas, for a page whose
// SVG is faithful but too heavy for the browser's SVG: a picture of other pages, with tens of
// thousands of tiny glyphs. Chromium pays for every element of an SVG (parsing each <use>,
// styling, laying out, painting): 1.3 s from the zoom to the picture on hvfloat.pdf's page 23 of
// 10,193 glyphs, where pdf.js draws the page in 0.5 s. The same glyphs filled on a canvas from
// cached paths take about 0.3 s, and the list takes about half of the SVG's bytes, since each
// glyph of a line is its outline's number and its place across.

#include <cstddef>
#include <string>
#include <string_view>

namespace render {

/// The minified SVG of a page (MinifySvg) as a drawing for the viewer, in JSON:
///   {"w": view box width, "h": view box height,
///    "p": [path data, ...] (each path once: a glyph's outline, a line),
///    "i": [[data URL, width, height], ...] (the images),
///    "s": [[fill, stroke, stroke width, cap, join, miter limit, even-odd, dashes, dash offset],
///          ...] (fill and stroke are CSS colours or null; dashes an array or null),
///    "o": [operations]}
/// The operations are numbers in a row, each code followed by its operands:
///   0 k              the style s[k] from here on
///   1 a b c d e f    the matrix from view box units from here on
///   2 p              path p filled and stroked
///   3 y n (p x)*n    n paths, each moved by (x, y): a line of glyphs
///   4 p r            clip to path p, even-odd when r is 1, until the next 5
///   5                the clip of the last 4 lifted, and the style and matrix again
///   6 i q            image i at its width and height from the origin; q = 0 for no smoothing
///   7 i m            image i shown through image m's luminance, both of i's size
/// Empty when the SVG holds anything outside what those say (patterns, gradients, filters, text,
/// group opacity, styles not read here): the page then keeps its sharper raster alone, and
/// `refused`, when given, is the tag where the reading stopped.
std::string PageDrawing(std::string_view svg, std::string* refused = nullptr);

/// The script of the images folder that hands `drawing` to the viewer: it sets Qeb.drawing to the
/// drawing compressed with zlib, in base64, which the viewer inflates with the browser's own
/// DecompressionStream. Compressed, a drawing takes about a third of its bytes (two fifths with
/// the PNG images it holds); and a script is what a page opened from disk may load. Empty when
/// zlib fails.
std::string DrawingScript(std::string_view drawing);

/// The drawing is kept when its script takes at most this many times the page background's
/// bytes (hvfloat.pdf's pictures of pages take 1.1 to 2.5 times: their glyphs' outlines are
/// most of it), or when it is small whatever the background (a small page of small print);
/// beyond that it is a page of so many shapes that a canvas, too, would be slow.
inline constexpr double kMaxDrawingRatio = 3;
inline constexpr size_t kSmallDrawing = 48 * 1024;

}  // namespace render
