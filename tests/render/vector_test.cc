// Tests of the pages drawn as SVG for zooming: what makes a page unsafe to draw so, what the
// minifier keeps, and which pages of a conversion get an SVG beside their background, placed
// as the raster places the page (crop box and rotation).
#include "render/vector.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "render/render.h"
#include "render/sharp.h"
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
      {"blanks between elements go, path data is relative and on a grid of 0.01 pt",
       "<g id=\"surface1\">\n  <path style=\"stroke:none;\" d=\"M 0.890625 -5.328125 L 10 20.004 "
       "C 1.125 -5.8 1.5 6.34375 2.21875 -6.34375 Z M 0.890625 -5.328125 \"/>\n</g>\n",
       "<g id=\"surface1\"><path style=\"stroke:none\" d=\"m.89-5.33 9.11 "
       "25.33c-8.87-25.8-8.5-13.66-7.78-26.34zm0 0\"/></g>"},
      {"colours as hex, default opacity and fill rule left out",
       "<g style=\" stroke:none;fill-rule:nonzero;fill:rgb(0%,0%,100%);fill-opacity:1;\">",
       "<g style=\"stroke:none;fill:#00f\">"},
      {"a colour of no short form keeps six digits; other opacities stay",
       "<path style=\"stroke:rgb(59.999084%,10%,0%);stroke-opacity:0.5;\" d=\"M 1 1\"/>",
       "<path style=\"stroke:#991a00;stroke-opacity:0.5\" d=\"m1 1\"/>"},
      {"glyph names shortened where defined and where used",
       "<symbol overflow=\"visible\" id=\"glyph0-12\"></symbol><use xlink:href=\"#glyph0-12\" "
       "x=\"74.409\" y=\"45.411\"/>",
       "<symbol overflow=\"visible\" id=\"q0-12\"></symbol><use xlink:href=\"#q0-12\" x=\"74.41\" "
       "y=\"45.41\"/>"},
      {"a transform that enlarges keeps finer coordinates",
       "<path d=\"M 0.123456 1\" transform=\"matrix(100,0,0,-100,5.5,6)\"/>",
       "<path d=\"m.1235 1\" transform=\"matrix(100,0,0,-100,5.5,6)\"/>"},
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
       "<g style=\"fill:#000\"><g transform=\"translate(0,5)\"><use xlink:href=\"#q0-1\" "
       "x=\"1\"/><use xlink:href=\"#q0-2\" x=\"2\"/><use xlink:href=\"#q0-1\" x=\"3\"/><use "
       "xlink:href=\"#q0-1\" x=\"4\"/></g><use xlink:href=\"#q0-1\" x=\"5\" y=\"7\"/></g>"
       "<g style=\"opacity:0.5\"></g><g style=\"opacity:0.5\"></g>"},
      {"negative zero and leading zeros", "<rect x=\"-0.001\" y=\"-0.5\" width=\"0.25\"/>",
       "<rect x=\"0\" y=\"-.5\" width=\".25\"/>"},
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
      {"<svg><image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64,AA\"/></svg>",
       "raster images"},
      {"<svg><mask id=\"m\"><path d=\"M 0 0\"/></mask><g mask=\"url(#m)\"/></svg>", "soft masks"},
      {"<svg><filter id=\"f\"/><g filter=\"url(#f)\"/></svg>", "filters"},
      {"<svg><g style=\"mix-blend-mode:multiply\"/></svg>", "blend modes"},
      {"<svg><pattern id=\"p\"/><path style=\"fill:url(#p)\" d=\"M 0 0\"/></svg>", "patterns"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VectorUnsafe(c.svg), c.why) << c.svg;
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
// that use it) and a small image as Im1, turned by `rotate`.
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
  for (size_t i = 0; i < contents.size(); ++i) {
    int page = first + 2 * static_cast<int>(i);
    // Only on the pages that use it: a page that lists a Type 3 font is not drawn as SVG.
    std::string t3 = contents[i].find("/T3") != std::string::npos ? "/T3 4 0 R " : "";
    pdf.Obj(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /CropBox [100 "
                              "100 300 400] /Rotate {} /Resources << /Font << /F1 3 0 R {}>> "
                              "/XObject << /Im1 6 0 R >> >> /Contents {} 0 R >>",
                              rotate, t3, page + 1));
    pdf.Stream(page + 1, "", contents[i]);
  }
  return pdf.Build(" /Root 1 0 R ");
}

// Pages of outline text and shapes get an SVG named by their frame; pages with bitmap glyphs or
// images a sharper raster. The SVG shows the crop box, turned as the page is.
TEST(RenderVector, SafePagesGetAnSvgPlacedAsTheRaster) {
  const std::string shape = "0 0 1 rg 150 150 20 10 re f";
  const std::string text = " 0 g BT /F1 12 Tf 120 380 Td (Alpha beta gamma) Tj ET";
  const std::vector<std::string> contents = {
      shape + text,
      shape + " BT /T3 20 Tf 120 300 Td (aaa) Tj ET",
      shape + text + " q 50 0 0 50 120 200 cm /Im1 Do Q",
  };
  struct Want {
    int rotate;
    const char* view_box;
    Box shape;  // the filled rectangle, in the SVG's units (points from the top-left corner)
  };
  const Want wants[] = {
      {0, "0 0 200 300", {50, 240, 70, 250}},
      {90, "0 0 300 200", {50, 50, 60, 70}},
  };
  for (const Want& want : wants) {
    SCOPED_TRACE(want.rotate);
    testing_support::TempDir dir;
    std::string pdf = dir.Sub("vector.pdf");
    WriteFileOrDie(pdf, vectorPdf(contents, want.rotate));
    RenderOptions o;
    o.PdfPath = pdf;
    o.DestDir = dir.Sub("out");
    o.MainFile = "index.xhtml";
    o.ZoomRaster = true;
    o.Debug = true;
    std::ostringstream progress;
    Error e = RenderDocument(o, progress);
    ASSERT_FALSE(e) << e.Message();
    fs::path out(o.DestDir);

    std::string svg = ReadFileOrEmpty(out / "bg1.svg");
    ASSERT_FALSE(svg.empty()) << progress.str();
    EXPECT_NE(svg.find(fmt::format("viewBox=\"{}\"", want.view_box)), std::string::npos) << svg;
    EXPECT_EQ(VectorUnsafe(svg), "");
    EXPECT_NE(ReadFileOrEmpty(out / "001.page").find("data-page-no=\"1\" data-sharp=\"bg1.svg\""),
              std::string::npos);
    // The rectangle is the first path of the drawing; the glyphs are used, not drawn, there.
    Box box = drawingBox(svg.substr(svg.find("</defs>")));
    EXPECT_NEAR(box.x0, want.shape.x0, 0.01);
    EXPECT_NEAR(box.y0, want.shape.y0, 0.01);
    EXPECT_NEAR(box.x1, want.shape.x1, 0.01);
    EXPECT_NEAR(box.y1, want.shape.y1, 0.01);

    // Bitmap glyphs and images: refused before cairo draws the page (it would have told
    // "bitmap glyphs"), and drawn at 300 dpi instead, named by the frame the same way.
    for (int page : {2, 3}) {
      SCOPED_TRACE(page);
      EXPECT_FALSE(fs::exists(out / fmt::format("bg{}.svg", page)));
      std::string sharp = fmt::format("bg{}-zoom.png", page);
      EXPECT_NE(ReadFileOrEmpty(out / fmt::format("00{}.page", page))
                    .find(fmt::format("data-sharp=\"{}\"", sharp)),
                std::string::npos);
      std::pair<int, int> bg = testing_support::PngSize(out / fmt::format("bg{}.png", page));
      std::pair<int, int> zoom = testing_support::PngSize(out / sharp);
      EXPECT_NEAR(zoom.first, bg.first * kSharpScale, 1);
      EXPECT_NEAR(zoom.second, bg.second * kSharpScale, 1);
    }
    EXPECT_NE(progress.str().find("Page 2: "), std::string::npos);
    EXPECT_NE(progress.str().find("no SVG: Type 3 fonts"), std::string::npos) << progress.str();
    EXPECT_NE(progress.str().find("no SVG: raster images"), std::string::npos) << progress.str();
  }
}

}  // namespace
}  // namespace render
