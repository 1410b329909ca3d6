// Fuzz target: arbitrary bytes through the passes that a page's SVG from cairo goes through
// (bitmap glyphs outlined, safety judged, enlarged images marked, minified), twice, and the
// drawing for the canvas made from each pass's result. They parse by hand, with indexes and
// numbers of any size: a finding is any crash or sanitizer report, or a drawing with a
// character its JSON strings would have to escape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/drawing.h"
#include "render/vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  std::string svg(reinterpret_cast<const char*>(data), size);
  for (int pass = 0; pass < 2; ++pass) {
    svg = render::OutlineBitmapGlyphs(svg);
    (void)render::VectorUnsafe(svg);
    svg = render::PixelateEnlargedImages(svg, 0.5);
    svg = render::MinifySvg(svg);
    // The drawing is JSON for JSON.parse: its strings hold nothing to escape.
    std::string drawing = render::PageDrawing(svg);
    if (drawing.find_first_of("\\\n\r\t'<>&") != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
