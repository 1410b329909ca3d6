// Tests of the page as a drawing for the viewer's canvas, made from the minified SVG.
#include "render/drawing.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <zlib.h>

namespace render {
namespace {

// A page of 100 x 200 units as MinifySvg leaves it, with these style rules, definitions and
// drawing.
std::string page(const std::string& rules, const std::string& defs, const std::string& body) {
  // The doubled braces are fmt's escape for a literal brace, so the style keeps its symbol rule;
  // the three placeholders take rules, defs and body in that order. The expected drawing's w of
  // 100 and h of 200 come from the view box, not from the 10pt x 20pt size.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10pt\" height=\"20pt\" "
      "viewBox=\"0 0 100 200\" version=\"1.1\"><style>symbol{{overflow:visible}}{}</style>"
      "<defs>{}</defs><g id=\"surface1\">{}</g></svg>",
      rules, defs, body);
}

// Two glyph symbols with different outlines; the first case expects "p" to list each outline once,
// in the order a then b, even though a is used twice.
const std::string kGlyphs =
    "<g><symbol id=\"a\"><path class=\"a\" d=\"m0 0 1 1z\"/></symbol>"
    "<symbol id=\"b\"><path class=\"a\" d=\"m0 0 2 2z\"/></symbol></g>";
// Both images are 4 x 2; mask0 draws image2, so a use masked by it lists image1 and image2 in "i"
// as [address, 4, 2] entries.
const std::string kImages =
    "<image id=\"image1\" width=\"4\" height=\"2\" xlink:href=\"data:image/png;base64,AAAA\"/>"
    "<image id=\"image2\" width=\"4\" height=\"2\" xlink:href=\"data:image/png;base64,BBBB\"/>"
    "<mask id=\"mask0\"><use xlink:href=\"#image2\"/></mask>";
// The style entry for a black fill with no stroke, as expected in the first case. In the dashes
// case, fill-rule evenodd, dasharray 2,1 and dashoffset 1 turn its last three fields into 1, [2,1]
// and 1.
const std::string kBlack = "[\"#000\",null,1,\"butt\",\"miter\",4,0,null,0]";

TEST(PageDrawing, DrawsWhatTheSvgDraws) {
  struct Case {
    const char* name;
    std::string svg;
    // With `whole` false, `want` only has to appear somewhere in the output, so one case can check
    // one key without restating the rest of the drawing.
    std::string want;  // the whole drawing, or a part of it when `whole` is false
    bool whole;
  };
  const Case cases[] = {
      {"a line of glyphs: each outline once, then its number and its place across",
       page(".a{stroke:none}.b{fill:#000}", kGlyphs,
            "<g class=\"b\"><g transform=\"translate(0,100)\"><use xlink:href=\"#a\" x=\"10\"/>"
            "<use xlink:href=\"#b\" x=\"20.5\"/><use xlink:href=\"#a\" x=\"31\"/></g></g>"),
       "{\"w\":100,\"h\":200,\"p\":[\"m0 0 1 1z\",\"m0 0 2 2z\"],\"i\":[],\"s\":[" + kBlack +
           "],\"o\":[0,0,3,100,3,0,10,1,20.5,0,31]}",
       true},
      {"a glyph's line moved by its group and its use",
       page(".a{stroke:none}", kGlyphs,
            "<g transform=\"translate(5,7)\"><use xlink:href=\"#a\" x=\"1\" y=\"2\"/></g>"),
       "\"o\":[0,0,3,9,1,0,6]", false},
      {"a turned line of glyphs keeps its matrix",
       page(".a{stroke:none}", kGlyphs,
            "<g transform=\"matrix(0,1,-1,0,50,60)\"><use xlink:href=\"#b\" x=\"3\"/></g>"),
       "\"o\":[0,0,1,0,1,-1,0,50,60,3,0,1,0,3]", false},
      {"a stroked line at cairo's matrix",
       page(".c{fill:none;stroke-width:0.5;stroke-linecap:round;stroke:#f00;stroke-miterlimit:10}",
            "", "<path class=\"c\" d=\"m0 0 5 0\" transform=\"matrix(10,0,0,-10,5,7)\"/>"),
       "\"s\":[[null,\"#f00\",0.5,\"round\",\"miter\",10,0,null,0]],"
       "\"o\":[0,0,1,10,0,0,-10,5,7,2,0]",
       false},
      {"dashes, the even-odd rule and a see-through fill",
       page("", "",
            "<path style=\"fill:#00f;fill-opacity:0.5;fill-rule:evenodd;stroke:#000;"
            "stroke-dasharray:2,1;stroke-dashoffset:1\" d=\"M0 0h9v9z\"/>"),
       "[\"rgba(0,0,255,0.5)\",\"#000\",1,\"butt\",\"miter\",4,1,[2,1],1]", false},
      {"a rectangle as a path",
       page("", "", "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" style=\"fill:#fff\"/>"),
       "\"p\":[\"M1 2h3v4h-3z\"]", false},
      {"a clip around what its group draws, lifted after it",
       page("", "<clipPath id=\"clip1\"><path d=\"M0 0h10v10h-10z\"/></clipPath>",
            "<g clip-path=\"url(#clip1)\" clip-rule=\"nonzero\"><path d=\"m1 1 2 2z\"/></g>"
            "<path d=\"m1 1 2 2z\"/>"),
       "\"o\":[4,0,0,0,0,2,1,5,0,0,1,1,0,0,1,0,0,2,1]", false},
      {"an image through its mask, and one not smoothed",
       page("", kImages,
            "<use xlink:href=\"#image1\" mask=\"url(#mask0)\" transform=\"matrix(2,0,0,2,3,4)\"/>"
            "<use style=\"image-rendering:pixelated\" xlink:href=\"#image1\" "
            "transform=\"matrix(5,0,0,5,0,0)\"/>"),
       "\"i\":[[\"data:image/png;base64,AAAA\",4,2],[\"data:image/png;base64,BBBB\",4,2]],"
       "\"s\":[],\"o\":[1,2,0,0,2,3,4,7,0,1,1,5,0,0,5,0,0,6,0,0]",
       false},
  };
  // Each case runs on its own; SCOPED_TRACE puts the case's name on any failure inside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = PageDrawing(c.svg);
    if (c.whole) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
  }
}

// Anything a canvas is not given as the SVG says it, or a text that a script could be misled
// by, leaves the page without a drawing.
TEST(PageDrawing, RefusesWhatItCannotDrawFaithfully) {
  // A glyph use that draws on its own; each case below adds a single feature to an otherwise
  // drawable page.
  const std::string glyph = "<use xlink:href=\"#a\" x=\"1\"/>";
  const struct {
    const char* name;
    std::string svg;
  } cases[] = {
      {"a group's opacity",
       page(".a{stroke:none}", kGlyphs, "<g style=\"opacity:0.5\">" + glyph + "</g>")},
      {"a pattern fill",
       page("", "<pattern id=\"p\" width=\"1\" height=\"1\"><use xlink:href=\"#x\"/></pattern>",
            "<path style=\"fill:url(#p)\" d=\"m0 0 1 1z\"/>")},
      {"a gradient", page("", "<linearGradient id=\"g\"/>", "<path d=\"m0 0 1 1z\"/>")},
      {"text", page("", "", "<text>x</text>")},
      {"a class without a rule", page("", "", "<path class=\"q\" d=\"m0 0 1 1z\"/>")},
      {"a style not read here", page("", "", "<path style=\"filter:url(#f)\" d=\"m0 0 1 1z\"/>")},
      {"a quote in the path data", page("", "", "<path d=\"m0 0');alert(1);('\"/>")},
      {"a script in an image's address",
       page("", "<image id=\"image1\" width=\"1\" height=\"1\" xlink:href=\"javascript:x\"/>",
            "<use xlink:href=\"#image1\"/>")},
      {"a clip of two shapes",
       page("", "<clipPath id=\"c\"><path d=\"m0 0 1 1z\"/><path d=\"m2 2 1 1z\"/></clipPath>",
            "<g clip-path=\"url(#c)\"><path d=\"m0 0 1 1z\"/></g>")},
      {"a mask away from its image",
       page("",
            "<image id=\"image1\" width=\"4\" height=\"2\" xlink:href=\"data:image/png;base64,A\"/>"
            "<mask id=\"m\"><use xlink:href=\"#image1\" transform=\"matrix(1,0,0,1,3,0)\"/></mask>",
            "<use xlink:href=\"#image1\" mask=\"url(#m)\"/>")},
      {"a use of nothing defined", page("", "", "<use xlink:href=\"#nowhere\"/>")},
      {"a group left open", page("", "", "<g><path d=\"m0 0 1 1z\"/>")},
      {"no view box", "<svg width=\"1pt\" height=\"1pt\"><path d=\"m0 0 1 1z\"/></svg>"},
      {"not an SVG", "%PDF-1.4"},
  };
  // An empty string is how PageDrawing refuses a page; no partial drawing is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PageDrawing(c.svg), "");
  }
  // The same page without the fault is drawn.
  EXPECT_NE(PageDrawing(page(".a{stroke:none}", kGlyphs, glyph)), "");
}

// The script holds the drawing compressed, in base64: what the viewer inflates is the drawing.
TEST(DrawingScript, HoldsTheDrawingCompressed) {
  std::string drawing = PageDrawing(page(".a{stroke:none}", kGlyphs,
                                         "<use xlink:href=\"#a\" x=\"1\"/><use xlink:href=\"#b\" "
                                         "x=\"2\"/><use xlink:href=\"#a\" x=\"3\"/>"));
  // The padding is there so that compression can win over base64's growth of about a third; a
  // short drawing could come out longer and fail the size check below.
  for (int i = 0; i < 200; ++i) {
    drawing += " ";  // a drawing of some size, which compresses
  }
  const std::string script = DrawingScript(drawing);
  const std::string head = "Qeb.drawing='";
  const std::string tail = "';\n";
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  // The payload between the quotes is what the viewer decodes; taking the quote and ";\n" off both
  // ends leaves only base64.
  std::string b64 = script.substr(head.size(), script.size() - head.size() - tail.size());
  // Only the standard base64 alphabet and padding may appear, so the string cannot close its quote
  // early.
  EXPECT_EQ(
      b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_LT(b64.size(), drawing.size());

  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // BASE64_DECODE_LENGTH gives an upper bound for the decoded size; base64_decode_update then
  // lowers packed_size to the actual byte count.
  std::vector<uint8_t> packed(BASE64_DECODE_LENGTH(b64.size()));
  size_t packed_size = packed.size();
  ASSERT_TRUE(base64_decode_update(&ctx, &packed_size, packed.data(), b64.size(), b64.data()));
  ASSERT_TRUE(base64_decode_final(&ctx));
  // The output buffer is exactly as large as the original drawing; if the inflated data were
  // longer, uncompress would return something other than Z_OK and the assertion would fail.
  std::string back(drawing.size(), '\0');
  uLongf back_size = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size, packed.data(),
                       static_cast<uLong>(packed_size)),
            Z_OK);
  // back_size is set by uncompress to the inflated length, so the comparison ignores any part of
  // the buffer that was not written.
  EXPECT_EQ(back.substr(0, back_size), drawing);
}

}  // namespace
}  // namespace render
