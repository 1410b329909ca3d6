// Tests of the pages drawn as SVG for zooming: what makes a page unsafe to draw so, what the
// minifier keeps, and which pages of a conversion get an SVG beside their background, placed
// as the raster places the page (crop box and rotation).
#include "render/vector.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "render/render.h"
#include "render/sharp.h"
#include "render/svg_tags.h"
#include "support/pdf_builder.h"
#include "support/png_size.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFileOrDie;

TEST(MinifySvg, KeepsTheDrawingInFewerBytes) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"blanks between elements go, path data is relative and on a grid of 0.1 unit (0.01 pt)",
       "<g id=\"surface1\">\n  <path style=\"stroke:none;\" d=\"M 0.890625 -5.328125 L 10 20.004 "
       "C 1.125 -5.8 1.5 6.34375 2.21875 -6.34375 Z M 0.890625 -5.328125 \"/>\n</g>\n",
       "<g id=\"surface1\"><path style=\"stroke:none\" d=\"m.9-5.3 9.1 "
       "25.3c-8.9-25.8-8.5-13.7-7.8-26.3zm0 0\"/></g>"},
      {"colours as hex, default opacity and fill rule left out",
       "<g style=\" stroke:none;fill-rule:nonzero;fill:rgb(0%,0%,100%);fill-opacity:1;\">",
       "<g style=\"stroke:none;fill:#00f\">"},
      {"a colour of no short form keeps six digits; other opacities stay",
       "<path style=\"stroke:rgb(59.999084%,10%,0%);stroke-opacity:0.5;\" d=\"M 1 1\"/>",
       "<path style=\"stroke:#991a00;stroke-opacity:0.5\" d=\"m1 1\"/>"},
      {"glyph names shortened where defined and where used",
       "<symbol overflow=\"visible\" id=\"glyph0-12\"></symbol><use xlink:href=\"#glyph0-12\" "
       "x=\"74.409\" y=\"45.411\"/>",
       "<symbol id=\"a\"></symbol><use xlink:href=\"#a\" x=\"74.4\" y=\"45.4\"/>"},
      {"the symbols' overflow is said once, by a rule, right after the root's start tag",
       "<svg width=\"1pt\" height=\"1pt\">\n<defs>\n<symbol overflow=\"visible\" id=\"glyph0-1\">"
       "</symbol><symbol overflow=\"visible\" id=\"glyph0-2\"></symbol><symbol id=\"s\">"
       "</symbol></defs></svg>",
       "<svg width=\"1pt\" height=\"1pt\"><style>symbol{overflow:visible}</style><defs>"
       "<symbol id=\"a\"></symbol><symbol id=\"b\"></symbol><symbol id=\"s\"></symbol></defs>"
       "</svg>"},
      {"a style on many elements becomes a class, the most used first; one on a single "
       "element, or one a rule could not hold, stays",
       "<svg width=\"1pt\" height=\"1pt\">\n<path style=\"fill:none;stroke-width:0.4;\" "
       "d=\"M 1 1\"/><path style=\"stroke:none;\" d=\"M 2 2\"/><path "
       "style=\"fill:none;stroke-width:0.4;\" d=\"M 3 3\"/><path style=\"fill:none;"
       "stroke-width:0.4;\" d=\"M 4 4\"/><path style=\"fill:none;stroke-width:0.8;\" "
       "d=\"M 5 5\"/><path style=\"fill:none;stroke-width:0.8;\" d=\"M 6 6\"/>"
       "<g style=\"fill:url(#a&amp;b);stroke-width:0.3\"/><g style=\"fill:url(#a&amp;b);"
       "stroke-width:0.3\"/></svg>",
       "<svg width=\"1pt\" height=\"1pt\"><style>.a{fill:none;stroke-width:0.4}"
       ".b{fill:none;stroke-width:0.8}</style><path class=\"a\" d=\"m1 1\"/><path "
       "style=\"stroke:none\" d=\"m2 2\"/><path class=\"a\" d=\"m3 3\"/><path class=\"a\" "
       "d=\"m4 4\"/><path class=\"b\" d=\"m5 5\"/><path class=\"b\" d=\"m6 6\"/>"
       "<g style=\"fill:url(#a&amp;b);stroke-width:0.3\"/><g style=\"fill:url(#a&amp;b);"
       "stroke-width:0.3\"/></svg>"},
      {"coordinates far beyond any page are only rounded, not made relative",
       "<path d=\"M 1e20 5 L 1 1\"/><path d=\"M 1 1 L -4e18 2 Z\"/>",
       "<path d=\"M100000000000000000000 5L1 1\"/><path d=\"M1 1L-4000000000000000000 2Z\"/>"},
      {"a transform that enlarges keeps finer coordinates",
       "<path d=\"M 0.123456 1\" transform=\"matrix(100,0,0,-100,5.5,6)\"/>",
       "<path d=\"m.123 1\" transform=\"matrix(100,0,0,-100,5.5,6)\"/>"},
      {"a transform cairo does not write keeps every digit",
       "<path d=\"M 0.123456 1\" transform=\"rotate(30)\"/>",
       "<path d=\"m.123456 1\" transform=\"rotate(30)\"/>"},
      {"the root element and its sizes in points stay as they are",
       "<?xml version=\"1.0\"?>\n<svg width=\"595.276pt\" height=\"841.89pt\" viewBox=\"0 0 "
       "595.276 841.89\">\n</svg>\n",
       "<?xml version=\"1.0\"?><svg width=\"595.276pt\" height=\"841.89pt\" viewBox=\"0 0 "
       "595.276 841.89\"></svg>"},
      {"twin groups of text become one, and glyphs on one baseline share their y; groups of "
       "their own opacity stay apart",
       "<g style=\"fill:rgb(0%,0%,0%);\">\n<use xlink:href=\"#glyph0-1\" x=\"1\" y=\"5\"/>\n"
       "</g>\n<g style=\"fill:rgb(0%,0%,0%);\">\n<use xlink:href=\"#glyph0-2\" x=\"2\" "
       "y=\"5\"/><use xlink:href=\"#glyph0-1\" x=\"3\" y=\"5\"/><use xlink:href=\"#glyph0-1\" "
       "x=\"4\" y=\"5\"/><use xlink:href=\"#glyph0-1\" x=\"5\" y=\"7\"/>\n</g>\n"
       "<g style=\"opacity:0.5;\"></g><g style=\"opacity:0.5;\"></g>",
       "<g style=\"fill:#000\"><g transform=\"translate(0,5)\"><use xlink:href=\"#a\" "
       "x=\"1\"/><use xlink:href=\"#b\" x=\"2\"/><use xlink:href=\"#a\" x=\"3\"/><use "
       "xlink:href=\"#a\" x=\"4\"/></g><use xlink:href=\"#a\" x=\"5\" y=\"7\"/></g>"
       "<g style=\"opacity:0.5\"></g><g style=\"opacity:0.5\"></g>"},
      {"negative zero and leading zeros", "<rect x=\"-0.001\" y=\"-0.5\" width=\"0.75\"/>",
       "<rect x=\"0\" y=\"-.5\" width=\".8\"/>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinifySvg(c.in), c.out) << c.name;
  }
}

TEST(VectorUnsafe, NamesWhatTheRasterWouldShowBetter) {
  struct Case {
    const char* svg;
    const char* why;
  };
  const Case cases[] = {
      {"<svg><defs><symbol id=\"glyph0-1\"><path d=\"M 0 0 L 1 1 Z\"/></symbol></defs>"
       "<linearGradient id=\"l\"/><use xlink:href=\"#glyph0-1\"/></svg>",
       ""},
      {"<svg><defs><symbol id=\"glyph0-1\"><g><rect x=\"1\" y=\"0\" width=\"1\" height=\"1\"/>"
       "</g></symbol></defs><rect x=\"0\" y=\"0\" width=\"9\" height=\"9\"/></svg>",
       "bitmap glyphs"},
      // Images are drawn at their own size, as a PDF viewer draws them; so is an image's own
      // transparency, a mask of one picture. Other masks paint transparency groups.
      {"<svg><image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64,AA\"/></svg>",
       ""},
      {"<svg><defs><image id=\"image7\" width=\"9\" height=\"9\" xlink:href=\"data:,\"/>"
       "<mask id=\"mask0\">\n<use xlink:href=\"#image7\"/>\n</mask></defs>"
       "<use xlink:href=\"#image6\" mask=\"url(#mask0)\"/></svg>",
       ""},
      {"<svg><mask id=\"m\"><image width=\"9\" height=\"9\" xlink:href=\"data:,\"/></mask>"
       "<g mask=\"url(#m)\"/></svg>",
       ""},
      {"<svg><mask id=\"m\"><path d=\"M 0 0\"/></mask><g mask=\"url(#m)\"/></svg>", "soft masks"},
      {"<svg><mask id=\"m\"><use xlink:href=\"#image1\"/><path d=\"M 0 0\"/></mask>"
       "<g mask=\"url(#m)\"/></svg>",
       "soft masks"},
      {"<svg><mask id=\"m\"><use xlink:href=\"#image1\"/>", "soft masks"},
      {"<svg><g mask=\"url(#m)\"/></svg>", "soft masks"},
      {"<svg><filter id=\"f\"/><g filter=\"url(#f)\"/></svg>", "filters"},
      {"<svg><g style=\"mix-blend-mode:multiply\"/></svg>", "blend modes"},
      {"<svg><pattern id=\"p\"/><path style=\"fill:url(#p)\" d=\"M 0 0\"/></svg>", "patterns"},
      {"<svg><pattern id=\"p\"><path d=\"M 0 0\"/></pattern></svg>", "patterns"},
      // An image drawn turned: a pattern of one picture.
      {"<svg><pattern id=\"pattern0\" patternUnits=\"userSpaceOnUse\" width=\"2\" height=\"2\">\n"
       "  <use xlink:href=\"#image5\"/>\n</pattern><path style=\"fill:url(#pattern0)\"/></svg>",
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VectorUnsafe(c.svg), c.why) << c.svg;
  }
}

TEST(PixelateEnlargedImages, MarksImagesEnlargedFourTimesOrMore) {
  struct Case {
    const char* use;
    bool pixelated;
  };
  // At half a pixel a unit: a matrix of 8 enlarges each pixel to 4 pixels.
  const Case cases[] = {
      {"<use xlink:href=\"#image5\" transform=\"matrix(8,0,0,8,10,20)\"/>", true},
      {"<use xlink:href=\"#image5\" transform=\"matrix(7.9,0,0,7.9,10,20)\"/>", false},
      {"<use xlink:href=\"#image5\" transform=\"matrix(1,0,0,9,0,0)\"/>", true},
      {"<use xlink:href=\"#image5\" transform=\"matrix(0,-9,9,0,0,0)\"/>", true},  // turned
      {"<use xlink:href=\"#image5\" mask=\"url(#mask0)\" transform=\"matrix(20,0,0,20,0,0)\"/>",
       true},
      {"<use xlink:href=\"#image5\"/>", false},
      {"<use xlink:href=\"#image5\" transform=\"matrix(20,0,0\"/>", false},
      {"<use xlink:href=\"#glyph0-1\" transform=\"matrix(20,0,0,20,0,0)\"/>", false},
      {"<pattern id=\"p\" patternTransform=\"matrix(0,9,-9,0,1,2)\">\n<use "
       "xlink:href=\"#image5\"/>",
       true},
      {"<pattern id=\"p\" patternTransform=\"matrix(0,7,-7,0,1,2)\">\n<use "
       "xlink:href=\"#image5\"/>",
       false},
  };
  for (const Case& c : cases) {
    std::string svg = std::string("<svg><g>") + c.use + "</g>" + c.use + "</svg>";
    std::string want = svg;
    if (c.pixelated) {
      std::string marked = c.use;
      size_t at = marked.find("<use ");
      marked.insert(at + 4, " style=\"image-rendering:pixelated\"");
      want = std::string("<svg><g>") + marked + "</g>" + marked + "</svg>";
    }
    EXPECT_EQ(PixelateEnlargedImages(svg, 0.5), want) << c.use;
  }
}

// Path data of moves, lines, h, v, quadratic curves (as 8 lines each) and closes as closed
// polygons.
using Polygons = std::vector<std::vector<std::pair<double, double>>>;
Polygons polygons(const std::string& d) {
  Polygons loops;
  double x = 0, y = 0;
  const char* p = d.c_str();
  char command = 0;
  while (*p != '\0') {
    if (std::isalpha(static_cast<unsigned char>(*p)) != 0) {
      command = *p++;
      if (command == 'z') {
        x = loops.back().front().first;
        y = loops.back().front().second;
      }
      continue;
    }
    if (*p == ' ') {
      ++p;
      continue;
    }
    char* end = nullptr;
    double a = std::strtod(p, &end);
    if (command == 'h' || command == 'v') {
      (command == 'h' ? x : y) += a;
    } else if (command == 'q') {
      double cx = x + a, cy = y + std::strtod(end, &end);
      double tx = x + std::strtod(end, &end), ty = y + std::strtod(end, &end);
      for (int k = 1; k < 8; ++k) {
        double t = k / 8.0;
        loops.back().emplace_back((1 - t) * (1 - t) * x + 2 * t * (1 - t) * cx + t * t * tx,
                                  (1 - t) * (1 - t) * y + 2 * t * (1 - t) * cy + t * t * ty);
      }
      x = tx;
      y = ty;
    } else {
      double b = std::strtod(end, &end);
      x = command == 'M' ? a : x + a;
      y = command == 'M' ? b : y + b;
    }
    p = end;
    if (command == 'M' || command == 'm') {
      loops.push_back({});
      command = command == 'M' ? 'L' : 'l';  // further pairs are lines
    }
    loops.back().emplace_back(x, y);
  }
  return loops;
}

// Whether the nonzero rule fills the point.
bool fills(const Polygons& loops, double px, double py) {
  int winding = 0;
  for (const auto& loop : loops) {
    for (size_t i = 0; i < loop.size(); ++i) {
      auto [x0, y0] = loop[i];
      auto [x1, y1] = loop[(i + 1) % loop.size()];
      if ((y0 <= py) != (y1 <= py) && x0 + (py - y0) / (y1 - y0) * (x1 - x0) > px) {
        winding += y1 > y0 ? 1 : -1;
      }
    }
  }
  return winding != 0;
}

// A glyph cairo drew from a bitmap becomes one path that fills its squares: pieces, holes,
// pieces touching at a corner, slopes and noise. Squares of rectangles are filled exactly;
// where a staircase becomes a slope, a square away from the edge is still filled or not as
// the bitmap says, and the area stays within a tenth.
TEST(OutlineBitmapGlyphs, FillsTheSquaresOfTheBitmap) {
  struct Case {
    std::vector<std::string> rows;
    bool exact;  // no staircase: every square as the bitmap says
  };
  std::vector<Case> cases = {
      {{"#"}, true},
      {{"###", "#.#", "###"}, true},
      {{"##########", "#........#", "#..####..#", "#..#..#..#", "#..####..#", "##########"}, true},
      {{"....###....", "....###....", "....###....", "###########", "###########", "....###....",
        "....###....", "....###...."},
       true},
      {{"#.", ".#"}, true},
      {{".#", "#."}, true},
      {{"#.#.", ".#.#", "#.#.", ".#.#"}, true},
      {{"#.......", "##......", "###.....", "####....", "#####...", "######..", "#######."}, false},
      {{"....####....", "..########..", ".##########.", "############", ".##########.",
        "..########..", "....####...."},
       false},
  };
  std::mt19937 random(7);
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> rows(20, std::string(17, '.'));
    for (std::string& row : rows) {
      for (char& c : row) {
        c = random() % 2 == 0 ? '#' : '.';
      }
    }
    cases.push_back({rows, false});
  }
  for (const Case& c : cases) {
    const int width = static_cast<int>(c.rows[0].size());
    const int height = static_cast<int>(c.rows.size());
    auto inked = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < width && y < height &&
             c.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#';
    };
    // Each mark of the picture is 2 x 2 squares: a single square is a speck, left out.
    std::string squares;
    int ink = 0;
    for (int y = 0; y < 2 * height; ++y) {
      for (int x = 0; x < 2 * width; ++x) {
        if (inked(x / 2, y / 2)) {
          squares += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>\n", x, y);
          ++ink;
        }
      }
    }
    std::string svg =
        "<defs><symbol overflow=\"visible\" id=\"glyph0-1\">\n<g transform=\"matrix("
        "1,0,0,1,2,-8.5)\">\n" +
        squares + "</g>\n</symbol></defs>";
    std::string out = OutlineBitmapGlyphs(svg);
    SCOPED_TRACE(c.rows[0] + "...\n" + out);
    EXPECT_EQ(VectorUnsafe(out), "");
    std::smatch d;
    ASSERT_TRUE(std::regex_search(out, d,
                                  std::regex("<symbol overflow=\"visible\" id=\"glyph0-1\"><path "
                                             "d=\"(M[^\"]*)\"/></symbol></defs>$")));
    Polygons loops = polygons(d[1]);
    double area = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        bool edge = false;
        for (int ny = y - 1; ny <= y + 1; ++ny) {
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            edge = edge || inked(nx, ny) != inked(x, y);
          }
        }
        if (c.exact || !edge) {
          EXPECT_EQ(fills(loops, 2 * x + 3, 2 * y - 7.5), inked(x, y)) << x << "," << y;
        }
        for (int k = 0; k < 64; ++k) {
          area += fills(loops, 2 * x + 2 + (k % 8 + 0.5) / 4, 2 * y - 8.5 + (k / 8 + 0.5) / 4)
                      ? 1.0 / 16
                      : 0;
        }
      }
    }
    EXPECT_NEAR(area, ink, 0.1 * ink);
  }
}

TEST(OutlineBitmapGlyphs, ASpeckDrawsNothing) {
  std::string out = OutlineBitmapGlyphs(
      "<symbol overflow=\"visible\" id=\"glyph0-1\">\n<g>\n<rect x=\"3\" y=\"4\" width=\"1\" "
      "height=\"1\"/>\n</g>\n</symbol>");
  EXPECT_EQ(out, "<symbol overflow=\"visible\" id=\"glyph0-1\"><path d=\"\"/></symbol>");
}

TEST(OutlineBitmapGlyphs, LeavesOtherGlyphsAsTheyAre) {
  const char* const cases[] = {
      "<symbol overflow=\"visible\" id=\"glyph0-1\">\n<path style=\"stroke:none;\" d=\"M 0 0 L 1 "
      "1 Z\"/>\n</symbol>",
      "<symbol overflow=\"visible\" id=\"glyph0-2\">\n<path style=\"stroke:none;\" d=\"\"/>\n"
      "</symbol>",
      // Not cairo's squares of a bitmap: kept, and the page stays refused.
      "<symbol overflow=\"visible\" id=\"glyph0-3\">\n<g>\n<rect x=\"0\" y=\"0\" width=\"2\" "
      "height=\"1\"/>\n</g>\n</symbol>",
      "<symbol overflow=\"visible\" id=\"glyph0-4\">\n<g transform=\"matrix(2,0,0,2,0,0)\">\n"
      "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>\n</g>\n</symbol>",
  };
  for (const char* svg : cases) {
    EXPECT_EQ(OutlineBitmapGlyphs(svg), svg);
  }
}

// The box of the points of the drawing's paths (not its glyphs), whose data is relative as
// MinifySvg writes it (moves, lines, curves and closes).
struct Box {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};
Box drawingBox(const std::string& svg) {
  Box box;
  static const std::regex kPath("<path[^>]* d=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), kPath); it != std::sregex_iterator();
       ++it) {
    std::string d = (*it)[1];
    double x = 0, y = 0, start_x = 0, start_y = 0;
    char command = 0;
    int pair = 0;
    const char* p = d.c_str();
    while (*p != '\0') {
      if (std::isalpha(static_cast<unsigned char>(*p)) != 0) {
        command = *p++;
        pair = 0;
        if (command == 'z') {
          x = start_x;
          y = start_y;
        }
        continue;
      }
      if (*p == ' ') {
        ++p;
        continue;
      }
      char* end = nullptr;
      double dx = std::strtod(p, &end);
      double dy = std::strtod(end, &end);
      p = end;
      if (command != 'c' || pair % 3 == 2) {  // a curve's control points are left out
        x += dx;
        y += dy;
      }
      if (command == 'm' && pair == 0) {
        start_x = x;
        start_y = y;
      }
      ++pair;
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x);
      box.y0 = std::min(box.y0, y);
      box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

// A PDF of one page per entry of `contents`, each drawn over media box [0 0 400 500] with crop
// box [100 100 300 400], Helvetica as F1, a Type 3 font of bitmap glyphs as T3 (on the pages
// that use it), a small image as Im1, a graphics state of blend mode Multiply as GS1 and one of
// a soft mask as GS2, turned by `rotate`.
std::string vectorPdf(const std::vector<std::string>& contents, int rotate) {
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  std::string kids;
  const int first = 10;
  for (size_t i = 0; i < contents.size(); ++i) {
    kids += fmt::format("{} 0 R ", first + 2 * i);
  }
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
  pdf.Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.Obj(4,
          "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
          "0 0] /CharProcs << /a 5 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
          "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << >> >>");
  pdf.Stream(5, "",
             "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /W 4 /H 4 /IM true /BPC 1 /F "
             "/AHx ID 90609060> EI Q");
  pdf.Stream(6,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
             "FF000000FF000000FFFFFFFF>");
  pdf.Obj(7, "<< /Type /ExtGState /BM /Multiply >>");
  pdf.Obj(8, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 9 0 R >> >>");
  pdf.Stream(9,
             "/Type /XObject /Subtype /Form /BBox [0 0 400 500] /Group << /S /Transparency "
             "/CS /DeviceGray >>",
             "0.5 g 0 0 400 500 re f");
  for (size_t i = 0; i < contents.size(); ++i) {
    int page = first + 2 * static_cast<int>(i);
    // Only on the pages that use it.
    std::string t3 = contents[i].find("/T3") != std::string::npos ? "/T3 4 0 R " : "";
    pdf.Obj(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /CropBox [100 "
                              "100 300 400] /Rotate {} /Resources << /Font << /F1 3 0 R {}>> "
                              "/XObject << /Im1 6 0 R >> /ExtGState << /GS1 7 0 R /GS2 8 0 R >> "
                              ">> "
                              "/Contents {} 0 R >>",
                              rotate, t3, page + 1));
    pdf.Stream(page + 1, "", contents[i]);
  }
  return pdf.Build(" /Root 1 0 R ");
}

// Pages of outline text, bitmap glyphs, shapes and images get an SVG named by their frame; pages
// with blend modes or an SVG too large a sharper raster. The SVG shows the crop box, turned as the
// page is, in units finer than a point, so that a hairline keeps its width.
TEST(RenderVector, SafePagesGetAnSvgPlacedAsTheRaster) {
  const std::string shape = "0 0 1 rg 150 150 20 10 re f";
  const std::string text = " 0 g BT /F1 12 Tf 120 380 Td (Alpha beta gamma) Tj ET";
  // Thousands of glyphs too small to read at page width, as in a picture of other pages: an SVG
  // many times the bytes of the raster, slow to paint.
  std::string tiny = " 0 g BT /F1 2 Tf 2.4 TL 101 398 Td";
  for (int line = 0; line < 120; ++line) {
    tiny += fmt::format(" (Line {} of the small print, {} words and more of it) '", line,
                        line * 7 % 13);
  }
  tiny += " ET";
  const std::vector<std::string> contents = {
      shape + text,
      shape + " BT /T3 20 Tf 120 300 Td (aaa) Tj ET 0 G 0.2 w 110 110 m 150 110 l S",
      shape + text + " q 50 0 0 50 120 200 cm /Im1 Do Q",
      shape + text + " q /GS1 gs 0 1 0 rg 150 150 20 20 re f Q",
      shape + tiny,
      shape + text + " q /GS2 gs 0 1 0 rg 150 150 20 20 re f Q",
  };
  struct Want {
    int rotate;
    double width, height;
    Box shape;   // the filled rectangle, in points from the top-left corner
    Box masked;  // the square painted through the soft mask, likewise
  };
  const Want wants[] = {
      {0, 200, 300, {50, 240, 70, 250}, {50, 230, 70, 250}},
      {90, 300, 200, {50, 50, 60, 70}, {50, 50, 70, 70}},
  };
  const double k = kSvgUnitsPerPoint;
  for (const Want& want : wants) {
    SCOPED_TRACE(want.rotate);
    testing_support::TempDir dir;
    std::string pdf = dir.Sub("vector.pdf");
    WriteFileOrDie(pdf, vectorPdf(contents, want.rotate));
    RenderOptions o;
    o.PdfPath = pdf;
    o.DestDir = dir.Sub("out");
    o.MainFile = "index.xhtml";
    o.Debug = true;
    std::ostringstream progress;
    Error e = RenderDocument(o, progress);
    ASSERT_FALSE(e) << e.Message();
    fs::path out(o.DestDir);

    std::string svg = ReadFileOrEmpty(out / "bg1.svg");
    ASSERT_FALSE(svg.empty()) << progress.str();
    EXPECT_NE(svg.find(fmt::format("width=\"{:.3f}pt\" height=\"{:.3f}pt\" viewBox=\"0 0 {} {}\"",
                                   want.width, want.height, want.width * k, want.height * k)),
              std::string::npos)
        << svg.substr(0, 300);
    EXPECT_EQ(VectorUnsafe(svg), "");
    EXPECT_NE(ReadFileOrEmpty(out / "001.page").find("data-page-no=\"1\" data-sharp=\"bg1.svg\""),
              std::string::npos);
    // The rectangle is the first path of the drawing; the glyphs are used, not drawn, there.
    Box box = drawingBox(svg.substr(svg.find("</defs>")));
    EXPECT_NEAR(box.x0 / k, want.shape.x0, 0.02);
    EXPECT_NEAR(box.y0 / k, want.shape.y0, 0.02);
    EXPECT_NEAR(box.x1 / k, want.shape.x1, 0.02);
    EXPECT_NEAR(box.y1 / k, want.shape.y1, 0.02);

    // Bitmap glyphs as paths around their squares; the hairline as thin as drawn.
    std::string glyphs = ReadFileOrEmpty(out / "bg2.svg");
    ASSERT_FALSE(glyphs.empty()) << progress.str();
    EXPECT_EQ(glyphs.find("<rect"), std::string::npos);
    EXPECT_NE(glyphs.find("<symbol id=\"a\"><path d=\"M"), std::string::npos) << glyphs;
    EXPECT_NE(glyphs.find("stroke-width:0.2;"), std::string::npos) << glyphs;
    EXPECT_NE(ReadFileOrEmpty(out / "002.page").find("data-sharp=\"bg2.svg\""), std::string::npos);

    // The image, in the SVG as the PDF holds it.
    std::string image = ReadFileOrEmpty(out / "bg3.svg");
    // Its two pixels across are each 25 pt wide, not smoothed over when read zoomed.
    EXPECT_NE(image.find("width=\"2\" height=\"2\" xlink:href=\"data:image/png;base64,"),
              std::string::npos)
        << image;
    EXPECT_NE(image.find("<use style=\"image-rendering:pixelated\" xlink:href=\"#image"),
              std::string::npos)
        << image;
    EXPECT_EQ(VectorUnsafe(image), "");
    EXPECT_NE(ReadFileOrEmpty(out / "003.page").find("data-sharp=\"bg3.svg\""), std::string::npos)
        << progress.str();

    // A blend mode, refused before cairo draws the page, and the small print, refused for its
    // size: each drawn sharper instead, named by the frame the same way.
    const std::pair<int, const char*> refused[] = {{4, "blend modes"},
                                                   {5, "larger than the raster allows"}};
    for (const auto& [page, why] : refused) {
      SCOPED_TRACE(page);
      EXPECT_FALSE(fs::exists(out / fmt::format("bg{}.svg", page)));
      std::string sharp = fmt::format("bg{}-zoom.png", page);
      EXPECT_NE(ReadFileOrEmpty(out / fmt::format("00{}.page", page))
                    .find(fmt::format("data-sharp=\"{}\"", sharp)),
                std::string::npos)
          << progress.str();
      std::pair<int, int> bg = testing_support::PngSize(out / fmt::format("bg{}.png", page));
      std::pair<int, int> zoom = testing_support::PngSize(out / sharp);
      EXPECT_NEAR(zoom.first, bg.first * kSharpScale, 1);
      EXPECT_NEAR(zoom.second, bg.second * kSharpScale, 1);
      EXPECT_NE(progress.str().find(fmt::format("Page {}: {}x{} px", page, bg.first, bg.second)),
                std::string::npos);
      EXPECT_NE(progress.str().find(fmt::format("no SVG: {}", why)), std::string::npos)
          << progress.str();
    }
    // The small print, faithful but too heavy for an SVG, is also a drawing for the canvas.
    std::string drawing = ReadFileOrEmpty(out / "bg5-draw.js");
    EXPECT_TRUE(drawing.starts_with("Qeb.drawing='")) << drawing.substr(0, 80);
    EXPECT_NE(progress.str().find("Page 5: a drawing for the canvas"), std::string::npos)
        << progress.str();
    EXPECT_NE(ReadFileOrEmpty(out / "005.page").find("data-draw=\"bg5-draw.js\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(out / "bg4-draw.js"));

    // The soft mask's square, which cairo would draw wrongly, is a picture of the raster laid
    // over the page's SVG, where the square is on the page; all else stays vector.
    std::string masked = ReadFileOrEmpty(out / "bg6.svg");
    ASSERT_FALSE(masked.empty()) << progress.str();
    EXPECT_EQ(masked.find("mask"), std::string::npos);
    EXPECT_EQ(VectorUnsafe(masked), "");
    EXPECT_NE(ReadFileOrEmpty(out / "006.page").find("data-sharp=\"bg6.svg\""), std::string::npos);
    const size_t use = masked.rfind("<use ");
    const size_t picture = masked.find(" width=", masked.find("<image "));
    ASSERT_NE(use, std::string::npos);
    ASSERT_NE(picture, std::string::npos);
    const std::string use_tag = masked.substr(use, masked.find('>', use) - use);
    std::vector<double> m = numbersIn(use_tag.substr(use_tag.find("matrix(")));
    std::vector<double> size =
        numbersIn(masked.substr(picture, masked.find("xlink", picture) - picture));
    ASSERT_EQ(m.size(), 6u) << use_tag;
    ASSERT_EQ(size.size(), 2u) << masked.substr(picture, 100);
    const Box patch{m[4] / k, m[5] / k, (m[4] + m[0] * size[0]) / k, (m[5] + m[3] * size[1]) / k};
    EXPECT_NEAR(patch.x0, want.masked.x0 - 1, 0.4);
    EXPECT_NEAR(patch.y0, want.masked.y0 - 1, 0.4);
    EXPECT_NEAR(patch.x1, want.masked.x1 + 1, 0.4);
    EXPECT_NEAR(patch.y1, want.masked.y1 + 1, 0.4);
    // A page of few colours: drawn twice as fine as its background, as a sharper raster is.
    EXPECT_NEAR(m[0] / k, 72 / (o.Hdpi * kSharpScale), 0.001);
  }
}

}  // namespace
}  // namespace render
