// Tests of the renderer's links: which annotations become links, where they lead, and where
// their boxes lie on pages with a crop box and a rotation.
#include "render/links.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/reader.h"
#include "render/render.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFileOrDie;

// Page 1 (object 4) carries the annotations `annots`, page 2 is object 5. Named destinations:
// "sec" in the catalog's Dests, "fig.1" in the Names tree.
std::string linkPdf(const std::vector<std::string>& annots) {
  testing_pdf::PdfBuilder pdf("%PDF-1.6\n");
  std::string refs;
  for (size_t i = 0; i < annots.size(); ++i) {
    refs += fmt::format("{} 0 R ", 20 + i);
    pdf.Obj(static_cast<int>(20 + i), annots[i]);
  }
  pdf.Obj(1,
          "<< /Type /Catalog /Pages 2 0 R /Dests << /sec [5 0 R /FitH 120] >> "
          "/Names << /Dests 6 0 R >> >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>");
  pdf.Obj(
      4, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [{}] >>", refs));
  pdf.Obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>");
  pdf.Obj(6, "<< /Names [(fig.1) << /D [4 0 R /XYZ null 80 0] >>] >>");
  return pdf.Build(" /Root 1 0 R ");
}

std::string annot(const std::string& target) {
  return "<< /Type /Annot /Subtype /Link /Rect [10 20 60 40] " + target + " >>";
}

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / fmt::format("qeb_links_test_{}_{}", getpid(),
                                                ::testing::UnitTest::GetInstance()->random_seed());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<Link> links(const std::vector<std::string>& annots) {
    WriteFileOrDie(dir_ / "links.pdf", linkPdf(annots));
    std::unique_ptr<pdf::Reader> reader;
    Error e = pdf::Open((dir_ / "links.pdf").string(), &reader);
    EXPECT_FALSE(e) << e.Message();
    if (!reader) {
      return {};
    }
    return PageLinks(*reader, 1, PageBox{0, 0, 300, 200, 0});
  }

  fs::path dir_;
};

TEST_F(LinksTest, DestinationsInTheDocument) {
  struct Case {
    const char* target;
    int page;
    std::string detail;
  };
  const Case cases[] = {
      {"/Dest [5 0 R /XYZ 10 150 null]", 2, "[2,\"XYZ\",10,150,null]"},
      {"/Dest /sec", 2, "[2,\"FitH\",120]"},
      {"/Dest (fig.1)", 1, "[1,\"XYZ\",null,80,0]"},
      {"/A << /S /GoTo /D /sec >>", 2, "[2,\"FitH\",120]"},
      {"/A << /S /GoTo /D [4 0 R /Fit] >>", 1, "[1,\"Fit\"]"},
      {"/Dest [1 /FitR 1 2 3 4]", 2, "[2,\"FitR\",1,2,3,4]"},  // a page index, as some write
      {"/Dest [5 0 R /Bogus 1 2]", 2, "[2,\"Fit\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<Link> got = links({annot(c.target)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Page, c.page);
    EXPECT_EQ(got[0].Uri, "");
    EXPECT_EQ(DestDetail(got[0]), c.detail);
    EXPECT_EQ(got[0].X0, 10);
    EXPECT_EQ(got[0].Y0, 160);  // 200 - 40: measured from the top
    EXPECT_EQ(got[0].X1, 60);
    EXPECT_EQ(got[0].Y1, 180);
  }
}

TEST_F(LinksTest, WebAndMailAddressesOnly) {
  struct Case {
    const char* target;
    const char* uri;  // empty: no link
  };
  const Case cases[] = {
      {"/A << /S /URI /URI (https://tug.org/texlive/) >>", "https://tug.org/texlive/"},
      {"/A << /S /URI /URI ( HTTP://a.example/x y\"<>) >>", "HTTP://a.example/x%20y%22%3C%3E"},
      {"/A << /S /URI /URI (mailto:tex-live@tug.org) >>", "mailto:tex-live@tug.org"},
      {"/A << /S /URI /URI (javascript:alert\\(1\\)) >>", ""},
      {"/A << /S /URI /URI (  JavaScript:alert\\(1\\)) >>", ""},
      {"/A << /S /URI /URI (java\tscript:alert\\(1\\)) >>", ""},
      {"/A << /S /URI /URI (file:///etc/passwd) >>", ""},
      {"/A << /S /URI /URI (data:text/html,<script>x</script>) >>", ""},
      {"/A << /S /URI /URI (chapter2.html) >>", ""},
      {"/A << /S /URI /URI (https://) >>", ""},
      {"/A << /S /Launch /F (/bin/sh) >>", ""},
      {"/A << /S /GoToR /F (other.pdf) /D [0 /Fit] >>", ""},
      {"/A << /S /JavaScript /JS (app.alert\\(1\\)) >>", ""},
      {"/A << /S /GoTo /D /missing >>", ""},
      {"/Dest (no-such-name)", ""},
      {"/Dest [9 /Fit]", ""},                          // beyond the last page
      {"/Dest [6 0 R /Fit]", ""},                      // not a page of the document
      {"/Rect [10 20 10 40] /Dest [4 0 R /Fit]", ""},  // no area (the first Rect is overridden)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<Link> got = links({annot(c.target)});
    if (*c.uri == '\0') {
      EXPECT_EQ(got.size(), 0u);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Page, 0);
    EXPECT_EQ(got[0].Uri, c.uri);
  }
  // Other annotations and damaged ones cost nothing but themselves.
  std::vector<Link> got = links({"<< /Subtype /Text /Rect [0 0 10 10] /Dest [4 0 R /Fit] >>",
                                 "<< /Subtype /Link /Rect [0 0 10] /Dest [4 0 R /Fit] >>", "99 0 R",
                                 annot("/Dest [5 0 R /Fit]")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Page, 2);
}

// A page of 300 x 200 pt with the crop box [20 10 280 190], turned by `rotate`, showing "Alpha"
// at (40, 150) under a link annotation around it.
std::string geometryPdf(int rotate) {
  std::string content = "BT /F1 12 Tf 40 150 Td (Alpha) Tj ET";
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  pdf.Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Obj(4, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /CropBox [20 10 "
                         "280 190] /Rotate {} /Resources << /Font << /F1 3 0 R >> >> /Contents "
                         "5 0 R /Annots [6 0 R] >>",
                         rotate));
  pdf.Obj(5, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  pdf.Obj(6, "<< /Subtype /Link /Rect [38 146 75 160] /Dest [4 0 R /XYZ 40 160 null] >>");
  return pdf.Build(" /Root 1 0 R ");
}

struct Box {
  double left = 0, top = 0, width = 0, height = 0;
};

Box boxAfter(const std::string& html, const std::string& prefix) {
  std::smatch m;
  std::regex re(prefix +
                "left:([-0-9.]+)px;top:([-0-9.]+)px;(?:width:([-0-9.]+)px;)?"
                "height:([-0-9.]+)px");
  if (!std::regex_search(html, m, re)) {
    ADD_FAILURE() << "no box after " << prefix << " in " << html;
    return {};
  }
  return {std::atof(m[1].str().c_str()), std::atof(m[2].str().c_str()),
          m[3].matched ? std::atof(m[3].str().c_str()) : 0, std::atof(m[4].str().c_str())};
}

TEST_F(LinksTest, BoxFollowsCropBoxAndRotationAsTheText) {
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    fs::path pdf = dir_ / fmt::format("r{}.pdf", rotate);
    WriteFileOrDie(pdf, geometryPdf(rotate));
    RenderOptions o;
    o.PdfPath = pdf.string();
    o.DestDir = (dir_ / fmt::format("out{}", rotate)).string();
    o.MainFile = "index.xhtml";
    o.Hdpi = o.Vdpi = 36;
    std::ostringstream progress;
    Error e = RenderDocument(o, progress);
    ASSERT_FALSE(e) << e.Message();
    std::string html = ReadFileOrEmpty(fs::path(o.DestDir) / "001.page");
    Box text = boxAfter(html, "<div class=\"t\" style=\"");
    // The word's middle lies in the link's box, so the link holds the word, and its box is
    // placed from the corner of the word's line.
    Box link = boxAfter(html, "<div class=\"d\" style=\"");
    link.left += text.left;
    link.top += text.top;
    // The link is 37 x 14 pt across the word's direction, and the text line starts inside it.
    bool upright = rotate == 0 || rotate == 180;
    EXPECT_NEAR(upright ? link.width : link.height, 37, 0.5);
    EXPECT_NEAR(upright ? link.height : link.width, 14, 0.5);
    EXPECT_GE(text.left, link.left - 3) << html;
    EXPECT_LE(text.left, link.left + link.width + 3) << html;
    EXPECT_GE(text.top, link.top - 3) << html;
    EXPECT_LE(text.top, link.top + link.height + 3) << html;
    EXPECT_NE(html.find(">Alpha</span></a></div>"), std::string::npos) << html;
  }
}

}  // namespace
}  // namespace render
