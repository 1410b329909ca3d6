// SoftMaskedAreas: the boxes a page paints through soft masks, bounded from its content.
#include "render/masked_areas.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace render {
namespace {

using testing_pdf::MustOpen;
using testing_pdf::PdfBuilder;

// A page drawing `content`, whose resources name /On (a soft mask), /Off (/SMask /None), /Wide (a
// line width of 6 with round joins), /Im (an image) and /Fm (a form, object 9). The setters
// change the rest; objects 20 and up are free for `more`.
struct Page {
  explicit Page(std::string drawn) : content(std::move(drawn)) {}
  Page Form(std::string entries, std::string drawn) && {
    form_entries = std::move(entries);
    form_content = std::move(drawn);
    return std::move(*this);
  }
  Page Entries(std::string of_page, std::string of_tree = "") && {
    page_entries = std::move(of_page);
    pages_entries = std::move(of_tree);
    return std::move(*this);
  }
  Page Filtered(std::string entries) && {
    content_entries = std::move(entries);
    return std::move(*this);
  }
  Page More(std::function<void(PdfBuilder&)> add) && {
    more = std::move(add);
    return std::move(*this);
  }

  std::string content;
  std::string form_entries = "/BBox [0 0 200 200]";
  std::string form_content;
  std::string page_entries = "/MediaBox [0 0 200 200]";
  std::string pages_entries;    // of the page tree's root, which the page inherits from
  std::string content_entries;  // of the content stream's dictionary
  std::function<void(PdfBuilder&)> more;
};

std::string onePage(const Page& p) {
  PdfBuilder pdf("%PDF-1.5\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + p.pages_entries + " >>");
  pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + p.page_entries +
                 " /Resources << /ExtGState << /On 5 0 R /Off 6 0 R /Wide 10 0 R >> "
                 "/XObject << /Im 8 0 R /Fm 9 0 R >> /Font << /F1 11 0 R /T3 13 0 R >> >> >>");
  pdf.Stream(4, p.content_entries, p.content);
  pdf.Obj(5, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>");
  pdf.Obj(6, "<< /Type /ExtGState /SMask /None >>");
  // The mask's own drawing covers the page, but it is never shown.
  pdf.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >>",
             "1 g 0 0 200 200 re f");
  pdf.Stream(8,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             "\x10\x20\x30\x40");
  pdf.Stream(9, "/Type /XObject /Subtype /Form " + p.form_entries, p.form_content);
  pdf.Obj(10, "<< /Type /ExtGState /LW 6 /LJ 1 >>");
  // A simple font whose widest glyph is 0.7 of the size, in a box reaching 0.1 left, 0.9 right,
  // 0.2 down and 0.8 up; and a Type 3 font, whose glyphs are drawings of their own.
  pdf.Obj(11,
          "<< /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 97 /LastChar 99 /Widths "
          "[500 700 600] /FontDescriptor 12 0 R >>");
  pdf.Obj(12, "<< /Type /FontDescriptor /FontName /Test /FontBBox [-100 -200 900 800] >>");
  pdf.Obj(13,
          "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
          "0] /CharProcs << >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
          "/Widths [1000] >>");
  if (p.more) {
    p.more(pdf);
  }
  return pdf.Build(" /Root 1 0 R ");
}

// Boxes as text to a thousandth of a point, for comparison and for readable failures.
std::string text(const std::vector<PointBox>& boxes) {
  auto n = [](double x) { return std::abs(x) < 5e-4 ? 0.0 : x; };
  std::string out;
  for (const PointBox& b : boxes) {
    out += fmt::format("[{:.3f} {:.3f} {:.3f} {:.3f}] ", n(b.X0), n(b.Y0), n(b.X1), n(b.Y1));
  }
  return out;
}

TEST(SoftMaskedAreas, BoundsWhatEachOperatorPaintsUnderAMask) {
  struct Case {
    const char* name;
    Page page;
    std::vector<PointBox> want;
  };
  // 10^200, twice over: past the largest double, so that 0 times it is not a number.
  const std::string huge = "1" + std::string(200, '0') + ".0";
  const Case cases[] = {
      {"a fill", Page("/On gs 10 20 30 40 re f"), {{10, 20, 40, 60}}},
      {"a fill in a smaller clip",
       Page("/On gs 0 0 50 50 re W n 10 10 100 100 re f"),
       {{10, 10, 50, 50}}},
      {"a clip ended by Q",
       Page("q 0 0 10 10 re W n Q /On gs 50 50 10 10 re f"),
       {{50, 50, 60, 60}}},
      {"the mask ended by Q",
       Page("q /On gs 10 10 10 10 re f Q 50 50 10 10 re f"),
       {{10, 10, 20, 20}}},
      {"the mask ended by /SMask /None",
       Page("/On gs 10 10 10 10 re f /Off gs 50 50 10 10 re f"),
       {{10, 10, 20, 20}}},
      {"a rectangle stroked, widened by half the width",
       Page("/On gs 4 w 10 10 20 20 re S"),
       {{8, 8, 32, 32}}},
      {"a stroke under a scale, widened by the scaled width",
       Page("/On gs 2 0 0 3 0 0 cm 4 w 10 10 20 20 re S"),
       {{16, 24, 64, 96}}},
      // The miter's tip at the corner reaches x = 105.3, past the half width.
      {"a mitered stroke, widened by the miter limit",
       Page("/On gs 2 w 50 50 m 100 50 l 50 70 l S"),
       {{40, 40, 110, 80}}},
      {"a stroke of a clip path, painted before it clips",
       Page("/On gs 4 w 10 10 20 20 re W S 0 0 100 100 re f"),
       {{8, 8, 32, 32}}},
      {"a stroke with round joins and caps",
       Page("/On gs 1 j 1 J 4 w 10 10 m 50 10 l S"),
       {{8, 8, 52, 12}}},
      {"a stroke whose width comes from the state",
       Page("/On gs /Wide gs 10 10 m 50 10 l S"),
       {{7, 7, 53, 13}}},
      {"a hairline, a point each side", Page("/On gs 0 w 10 10 m 50 10 l S"), {{9, 9, 51, 11}}},
      {"a shading fills the clip", Page("/On gs 20 20 100 50 re W n /Sh0 sh"), {{20, 20, 120, 70}}},
      {"a shading fills the crop box",
       Page("/On gs /Sh0 sh").Entries("/MediaBox [0 0 200 200] /CropBox [50 -10 300 100]"),
       {{50, 0, 200, 100}}},
      {"a shading fills the inherited media box",
       Page("/On gs /Sh0 sh").Entries("", "/MediaBox [0 0 100 150]"),
       {{0, 0, 100, 150}}},
      {"text of an unknown font fills the clip, by each text operator",
       Page("/On gs q 0 0 10 10 re W n BT /F9 9 Tf (a) Tj ET Q "
            "q 20 0 10 10 re W n BT [(a) 5 (b)] TJ ET Q "
            "q 40 0 10 10 re W n BT (a) ' ET Q "
            "q 60 0 10 10 re W n BT 0 0 (a) \" ET Q"),
       {{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}, {60, 0, 70, 10}}},
      // Two glyphs of at most 7 pt from (100, 50), in the box's 1 pt to the left, 9 pt to the
      // right and 8 pt up and down.
      {"text of a simple font, the font's box about where its glyphs may be",
       Page("/On gs BT /F1 10 Tf 100 50 Td (ab) Tj ET"),
       {{99, 42, 123, 58}}},
      // At half width, with 2 pt between glyphs, raised 5: the TJ moves right by 4.5 + 5 + 4.5
      // and back by 2.5; the next line starts afresh 12 pt lower.
      {"text with spacing, scaling, rise and kerning, and a new line",
       Page("/On gs BT /F1 10 Tf 2 Tc 50 Tz 5 Ts 12 TL 100 50 Td [(a) -1000 (b) 500] TJ T* (c) Tj "
            "ET"),
       {{97, 47, 118.5, 63}, {99.5, 35, 109, 51}}},
      {"glyphs shown unmasked move those after them",
       Page("BT /F1 10 Tf 100 50 Td (abc) Tj /On gs (a) Tj ET"),
       {{99, 42, 137, 58}}},
      {"text of a Type 3 font fills the clip",
       Page("/On gs 0 0 10 10 re W n BT /T3 10 Tf 50 50 Td (a) Tj ET"),
       {{0, 0, 10, 10}}},
      {"an image, its unit square",
       Page("/On gs q 50 0 0 25 10 20 cm /Im Do Q"),
       {{10, 20, 60, 45}}},
      // The samples hold " EI 1 1 1 1 re f": a fill at [60 45 110 70] if read as content.
      {"an inline image, its samples skipped",
       Page("/On gs q 50 0 0 25 10 20 cm BI /W 16 /H 1 /CS /G /BPC 8 ID  EI 1 1 1 1 re f "
            "EI Q 100 100 10 10 re f"),
       {{10, 20, 60, 45}, {100, 100, 110, 110}}},
      {"a form under cm, with its matrix and box",
       Page("/On gs 2 0 0 2 10 10 cm /Fm Do")
           .Form("/Matrix [1 0 0 1 5 5] /BBox [0 0 20 20]", "1 2 3 4 re f 0 0 100 100 re f"),
       {{22, 24, 28, 32}, {20, 20, 60, 60}}},
      {"a form's mask ends with the form",
       Page("/Fm Do 0 0 10 10 re f").Form("/BBox [0 0 200 200]", "/On gs 50 50 5 5 re f"),
       {{50, 50, 55, 55}}},
      {"a form's own resources, not the page's",
       Page("/Fm Do").Form("/BBox [0 0 200 200] /Resources << >>", "/On gs 50 50 5 5 re f"),
       {}},
      {"a form drawn inside itself gives its box, masked or not",
       Page("/Fm Do").Form("/BBox [0 0 20 30] /Resources << /XObject << /Fm 9 0 R >> >>", "/Fm Do"),
       {{0, 0, 20, 30}}},
      // The 33rd form down (object 51) gives its box instead of the last one's fill.
      {"forms nested too deep give their box",
       Page("/On gs /Fm Do")
           .Form("/BBox [0 0 10 10] /Resources << /XObject << /Fm 20 0 R >> >>", "/Fm Do")
           .More([](PdfBuilder& pdf) {
             for (int id = 20; id < 60; ++id) {
               pdf.Stream(id,
                          fmt::format("/Subtype /Form /BBox [0 0 10 10] /Resources << /XObject "
                                      "<< /Fm {} 0 R >> >>",
                                      id + 1),
                          id < 59 ? "/Fm Do" : "0 0 5 5 re f");
             }
           }),
       {{0, 0, 10, 10}}},
      // Its box, turned a quarter by its matrix, is [-4 0 0 10]: scaled 12.5 by 2 onto [100 100
      // 150 120], the fill of its left half lands on the rectangle's lower half.
      {"an annotation's appearance, placed at its rectangle",
       Page("")
           .Form("/BBox [0 0 10 4] /Matrix [0 1 -1 0 0 0]", "/On gs 0 0 5 4 re f")
           .Entries("/MediaBox [0 0 200 200] /Annots [<< /Subtype /Stamp /Rect [150 120 100 100] "
                    "/AP << /N << /Shown 9 0 R >> >> >>]"),
       {{100, 100, 150, 110}}},
      {"a matrix past the largest number spreads paint over the clip",
       Page(fmt::format("/On gs {0} 0 0 {0} 0 0 cm {0} 0 0 {0} 0 0 cm 0 0 1 1 re f", huge)),
       {{0, 0, 200, 200}}},
      {"nothing masked",
       Page("/On gs /Off gs 0 0 10 10 re f 2 w 0 0 m 5 5 l S /Im Do BT (x) Tj ET /Sh0 sh "
            "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI /Fm Do")
           .Form("/BBox [0 0 200 200]", "0 0 9 9 re f"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pdf::Reader> reader = MustOpen(onePage(c.page));
    ASSERT_NE(reader, nullptr);
    std::vector<PointBox> areas = {{1, 2, 3, 4}};  // replaced
    ASSERT_TRUE(SoftMaskedAreas(reader.get(), 1, &areas));
    EXPECT_EQ(text(areas), text(c.want));
  }
}

TEST(SoftMaskedAreas, FalseWhenThePaintCannotBeBounded) {
  struct Case {
    const char* name;
    Page page;
    int number;
  };
  std::string draws;
  for (int i = 0; i < 5001; ++i) {
    draws += "/Fm Do\n";
  }
  std::string ends;
  for (int i = 0; i < 1000; ++i) {
    ends += "n\n";
  }
  const Case cases[] = {
      {"content that cannot be decoded",
       Page("/On gs 0 0 9 9 re f").Filtered("/Filter /FlateDecode"), 1},
      {"content the lexer rejects", Page("/On gs 0 0 9 9 re f <zz> Tj"), 1},
      {"a masked shading on a page without a media box", Page("/On gs /Sh0 sh").Entries(""), 1},
      {"a form of 1000 operators drawn 5001 times", Page(draws).Form("/BBox [0 0 200 200]", ends),
       1},
      {"a page that is not there", Page("/On gs 0 0 9 9 re f"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pdf::Reader> reader = MustOpen(onePage(c.page));
    ASSERT_NE(reader, nullptr);
    std::vector<PointBox> areas = {{1, 2, 3, 4}};
    EXPECT_FALSE(SoftMaskedAreas(reader.get(), c.number, &areas));
    EXPECT_TRUE(areas.empty());
  }
}

}  // namespace
}  // namespace render
