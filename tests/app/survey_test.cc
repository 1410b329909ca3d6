// Tests for the survey of the PDF: what it reads and when it refuses the file.

#include "app/survey.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/byte_source.h"
#include "pdf/reader.h"
#include "support/pdf_builder.h"

namespace app {
namespace {

// A PDF whose pages have the dictionaries `pages` (without /Type and /Parent) and whose
// catalog adds `catalog`; object 3 is a one-entry outline to page 1 unless `catalog` says
// otherwise.
std::string Book(const std::vector<std::string>& pages, const std::string& catalog) {
  testing_pdf::PdfBuilder b;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    int id = 10 + static_cast<int>(i);
    b.Obj(id, "<</Type /Page /Parent 2 0 R " + pages[i] + ">>");
    kids += std::to_string(id) + " 0 R ";
  }
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R " + catalog + ">>");
  b.Obj(2, "<</Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "]>>");
  b.Obj(3, "<</Type /Outlines /First 4 0 R /Last 4 0 R /Count 1>>");
  b.Obj(4, "<</Title (Intro) /Parent 3 0 R /Dest [10 0 R /Fit]>>");
  return b.Build("/Root 1 0 R");
}

Error SurveyOf(const std::string& pdf, std::int64_t max_pages, SurveyResult* out) {
  std::unique_ptr<pdf::Reader> reader;
  Error err = pdf::NewReader(std::make_unique<pdf::MemorySource>(pdf),
                             static_cast<std::int64_t>(pdf.size()), &reader);
  EXPECT_FALSE(err) << err.Message();
  return Survey(*reader, "book.pdf", max_pages, out);
}

TEST(Survey, PageSizesContentsLabelsAndLanguage) {
  SurveyResult s;
  ASSERT_FALSE(SurveyOf(
      Book({"/BleedBox [0 0 100 200] /MediaBox [0 0 300 400]",
            "/MediaBox [10 20 300.123 400] /CropBox [0 0 1 1]", "/CropBox [0 0 50 60]", ""},
           "/Outlines 3 0 R /Lang (ru-RU) /PageLabels <</Nums [0 <</S /r>> 2 <</S /D>>]>>"),
      10, &s));
  // The bleed box first, then the media box, then the crop box; a page without one is 0 x 0.
  ASSERT_EQ(s.pages.size(), 4u);
  EXPECT_EQ(s.pages[1].Width, 100);
  EXPECT_EQ(s.pages[1].Height, 200);
  EXPECT_EQ(s.pages[2].Width, 310.12);  // the box's two corners added, to two decimals
  EXPECT_EQ(s.pages[2].Height, 420);
  EXPECT_EQ(s.pages[3].Width, 50);
  EXPECT_EQ(s.pages[4].Width, 0);
  ASSERT_EQ(s.tableOfContent.size(), 1u);
  EXPECT_EQ(s.tableOfContent[0].Title, "Intro");
  EXPECT_EQ(s.tableOfContent[0].Page, 1);
  EXPECT_EQ(s.toc, "<h2><a href=\"pages/page1.xhtml\">Intro</a></h2>");
  EXPECT_EQ(s.language, "ru-RU");
  EXPECT_EQ(s.labels, (std::vector<std::string>{"i", "ii", "1", "2"}));
  EXPECT_TRUE(s.notes.empty());
}

TEST(Survey, Refusals) {
  struct Case {
    const char* name;
    std::string pdf;
    std::int64_t max_pages;
    std::string message;
  };
  const Case cases[] = {
      {"no outline", Book({""}, ""), 10, "TOC not found in PDF"},
      {"more pages than allowed", Book({"", "", ""}, "/Outlines 3 0 R"), 2,
       "PDF book.pdf has more than 2 pages: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurveyResult s;
    Error err = SurveyOf(c.pdf, c.max_pages, &s);
    EXPECT_EQ(err.Message(), c.message);
  }
}

TEST(Survey, AFileThatCannotBeOpenedIsAFailureWithItsNameEscaped) {
  SurveyResult s;
  Error err = Survey("/nonexistent/b\x1b[31m.pdf", 10, &s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find('\x1b'), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace app
