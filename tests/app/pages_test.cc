// Tests for the post-export pass, the page documents, the contents page, the reading order,
// the stylesheet correction and the viewer assets.

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/asset_lists.h"
#include "app/fake_runner.h"
#include "app/files.h"
#include "html/html.h"
#include "support/temp_dir.h"
#include "tmpl/template.h"

#include <sys/stat.h>

namespace app {
namespace {

using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// Page template written in SetUp. processPage fills Title, Width, PageNum and Content. The empty
// bookmarksBar div and the page-container div are where the tests look for the attributes the page
// pass adds.
constexpr const char* kPageTpl =
    "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta "
    "charset=\"utf-8\"/><title>{{ .Title }}</title></head>\n<body><div id=\"bookmarksBar\">"
    "</div><div id=\"page-container\" data-width=\"{{ .Width }}\" data-n=\"{{ .PageNum }}\">"
    "{{ .Content }}</div></body></html>\n";
// Contents template. ContentsPage checks that saveToc rewrites the Help link and drops the whole
// TitulBook block. The Width placeholder shows which page's width the contents page receives.
constexpr const char* kTocTpl =
    "<!DOCTYPE html>\n<html><head><title>{{ .Title }}</title></head><body><a id=\"Help\" "
    "href=\"old\">?</a><div id=\"TitulBook\"><p>title page</p></div><nav>{{ .Content }}</nav>"
    "<i>{{ .Width }}</i></body></html>";

// Builds a converter page fragment for one page. It holds a pf frame with data-page-no, a
// background image bgN.png with class h1, a text line with class h2 holding the given text, and a
// fixed second line with class h12. The h12 class lets tests show that a class which only starts
// with h1 is left alone.
std::string Fragment(int page, const char* text) {
  return "<div id=\"pf" + std::to_string(page) + "\" class=\"pf w0 h0\" data-page-no=\"" +
         std::to_string(page) +
         "\"><div class=\"pc w0 h0\"><img class=\"bi x0 y0 w1 h1\" "
         "alt=\"\" src=\"bg" +
         std::to_string(page) + ".png\"/><div class=\"t m0 x1 h2 y1 ff1\">" + text +
         "</div><div class=\"t m0 x1 h12 y2\">второй строки</div></div></div>";
}

// Counts occurrences, including overlapping ones, because each search resumes one character past
// the previous match start; Count("aaa", "aa") is 2.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Each test runs inside a fresh temporary directory that is also the current one, so relative
// paths such as convert.error.log resolve there. The page and contents templates sit under
// assets/qeb35, and export/, export/pages and export/scripts already exist before any test body
// runs.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing directory lets the log file and the bare "pages" path used in ReadingOrder resolve
    // inside tmp_. The scoped object is held by pointer so that it is created only after tmp_ has
    // a path.
    chdir_ = std::make_unique<ScopedChdir>(tmp_.path());
    app_.pathAssets = tmp_.Sub("assets");
    app_.pathData = tmp_.Sub("assets/qeb35");
    app_.ExportPath = tmp_.Sub("export");
    app_.PathPDF = "book.pdf";
    WriteFileOrDie(tmp_.Sub("assets/qeb35/page.tpl"), kPageTpl);
    WriteFileOrDie(tmp_.Sub("assets/qeb35/toc.tpl"), kTocTpl);
    ASSERT_EQ(mkdir(tmp_.Sub("export").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp_.Sub("export/pages").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp_.Sub("export/scripts").c_str(), 0755), 0);
  }
  // Returns an empty string when nothing was logged, so the find checks work whether or not the
  // log file exists.
  std::string ErrorLog() { return ReadFileOrEmpty(tmp_.Sub("convert.error.log")); }

  // Members are destroyed in reverse order. chdir_ therefore restores the working directory before
  // tmp_ removes the directory, and app_, which holds pointers to console_ and runner_, is
  // destroyed before both of them.
  TempDir tmp_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::ostringstream console_;
  FakeProcessRunner runner_;
  // The fixed clock makes the "Generated at" comment in every page document predictable;
  // GenerationComment formats the same instant.
  App app_{World{[] { return std::time_t{1614928272}; }, &console_, &runner_}};
  SurveyResult surveyed_;
  std::set<std::int64_t> book_pages_;
  std::map<std::int64_t, std::string> texts_;
  PageDocuments documents_;
};

TEST_F(PagesTest, PageDocumentEdits) {
  // The third and fourth pageData values are the height and width, as the data-width and
  // pageHeight checks below show.
  surveyed_.pages[7] = pageData{"", "", 841.89, 595.28, 0};
  // Page 7 falls after the entry for page 5 and before the one for page 9, so its title comes from
  // the first entry. The title checks that <, > and & become named entities and that both quote
  // marks become numeric ones.
  surveyed_.tableOfContent = {{"Глава <1> & \"2\" 'x'", 5}, {"Later", 9}};
  WriteFileOrDie(tmp_.Sub("export/007.page"), Fragment(7, "7Глава первой"));
  // processPage returns false on success and true on failure throughout these tests.
  ASSERT_FALSE(app_.processPage("007.page", surveyed_, book_pages_, &texts_));
  std::string doc = ReadFileOrEmpty(tmp_.Sub("export/pages/page7.xhtml"));
  EXPECT_NE(doc.find("<title>Глава &lt;1&gt; &amp; &#34;2&#34; &#39;x&#39;</title>"),
            std::string::npos)
      << doc;
  // The container carries the surveyed width as given, 595.28, while the frame below carries
  // whole-pixel values.
  EXPECT_NE(doc.find("data-width=\"595.28\" data-n=\"7\""), std::string::npos) << doc;
  // The frame keeps its own attributes and gains a style and data attributes rounded to whole
  // pixels: 841.89 becomes 842 and 595.28 becomes 595. data-offset is 0.
  EXPECT_NE(doc.find("<div id=\"pf7\" class=\"pf w0 h0\" data-page-no=\"7\" style=\"height: "
                     "842px; width: 595px\" data-page=\"7\" data-height=\"842\" "
                     "data-width=\"595\" data-offset=\"0\">"),
            std::string::npos)
      << doc;
  // The background's src is moved under ../images/ because page documents live in pages/. Its
  // class h1 becomes h01.
  EXPECT_NE(doc.find("<img class=\"bi x0 y0 w1 h01\" alt=\"\" src=\"../images/bg7.png\"/>"),
            std::string::npos)
      << doc;
  // The h2 class is renamed to h02 and moved to the end of the class list, while h12 on the next
  // line stays as it was.
  EXPECT_NE(doc.find("class=\"t m0 x1 y1 ff1 h02\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("class=\"t m0 x1 h12 y2\""), std::string::npos) << doc;
  // The bookmarks bar takes the same rounded height, both as a style and as data-orig.
  EXPECT_NE(doc.find("<div id=\"bookmarksBar\" style=\"height: 842px;\" data-orig=\"842\">"),
            std::string::npos)
      << doc;
  // The settings block closes the body, the comment the head.
  EXPECT_NE(doc.find("pageHeight: 841.89,pageWidth: 595.28,zoom: 1.00,"), std::string::npos);
  // The settings script is placed as the last thing in the body.
  EXPECT_NE(doc.find("toolbar: true};</script>\n</body>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("Generated at "), std::string::npos);
  EXPECT_NE(doc.find(" -->\n</head>"), std::string::npos) << doc;
  // Lines of text stay apart in the search text.
  EXPECT_EQ(texts_[7], "7Глава первой\nвторой строки\n\n\n");
}

// A page's drawing for the canvas is a script the page runs: the frame may name one of the
// images folder as the renderer names it, and nothing else.
TEST_F(PagesTest, OnlyTheRenderersDrawingIsNamedByTheFrame) {
  // Only a bare file name in the renderer's naming, in its exact case, survives and is pointed
  // into ../images/. A relative path, a URL, an extra suffix or an upper-case name makes the
  // attribute disappear.
  const struct {
    const char* named;
    const char* want;  // "" when the attribute goes
  } cases[] = {
      {"bg1f-draw.js", "data-draw=\"../images/bg1f-draw.js\""},
      {"../scripts/pdf2htmlEX.js", ""},
      {"https://example.com/bg1-draw.js", ""},
      {"bg1-draw.js.png", ""},
      {"BG1-draw.js", ""},
  };
  surveyed_.pages[1] = pageData{"", "", 841.89, 595.28, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::string fragment = Fragment(1, "x");
    // A replace of zero characters inserts the data-draw attribute just before data-page-no on the
    // frame.
    fragment.replace(fragment.find(" data-page-no"), 0, fmt::format(" data-draw=\"{}\"", c.named));
    WriteFileOrDie(tmp_.Sub("export/001.page"), fragment);
    ASSERT_FALSE(app_.processPage("001.page", surveyed_, book_pages_, &texts_));
    std::string doc = ReadFileOrEmpty(tmp_.Sub("export/pages/page1.xhtml"));
    // An empty want means no data-draw may remain anywhere in the document.
    if (*c.want != '\0') {
      EXPECT_NE(doc.find(c.want), std::string::npos) << doc;
    } else {
      EXPECT_EQ(doc.find("data-draw"), std::string::npos) << doc;
    }
  }
}

// The page frame's numbers are whole, an exact half going to the even neighbour, with a minus
// sign only for a negative number: a size that rounds to zero from below is "0".
TEST_F(PagesTest, PageFrameNumbers) {
  struct Case {
    double size;
    const char* text;
  };
  // Exact halves round to the even neighbour: 595.5 and 596.5 both give 596, -0.5 gives 0 and -2.5
  // gives -2. -0.3 and -0.0 must print "0", never "-0", while -0.51 gives -1.
  const Case cases[] = {{595.5, "596"}, {596.5, "596"}, {-0.3, "0"},  {-0.5, "0"},
                        {-0.0, "0"},    {-0.51, "-1"},  {-2.5, "-2"}, {0.49, "0"}};
  WriteFileOrDie(tmp_.Sub("export/001.page"), Fragment(1, "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Height and width get the same value, so one pattern checks both frame dimensions.
    surveyed_.pages[1] = pageData{"", "", c.size, c.size, 0};
    ASSERT_FALSE(app_.processPage("001.page", surveyed_, book_pages_, &texts_));
    std::string doc = ReadFileOrEmpty(tmp_.Sub("export/pages/page1.xhtml"));
    EXPECT_NE(doc.find(fmt::format("style=\"height: {0}px; width: {0}px\" data-page=\"1\" "
                                   "data-height=\"{0}\" data-width=\"{0}\"",
                                   c.text)),
              std::string::npos)
        << doc;
    // The bookmarks bar's data-orig goes through the same rounding.
    EXPECT_NE(doc.find(fmt::format("data-orig=\"{}\"", c.text)), std::string::npos);
  }
}

TEST_F(PagesTest, ConverterLinksLeadToPageDocumentsOrAreRemoved) {
  // Only these pages have documents. A link whose target is not among them is removed.
  book_pages_ = {2, 3, 7, 10};
  // The id after "pf" is read as hexadecimal: pfa leads to page 10 and pf63 to page 99, which is
  // absent. A destination is kept only when the detail's page matches the href's page. XYZ gives
  // left,top and FitH gives ",top", while Fit, all-null places and a mismatching page give none.
  const std::string links =
      "<a class=\"l\" href=\"#pf2\" data-dest-detail='[2,\"XYZ\",45.5,380.25,null]'><div "
      "class=\"d\"></div></a>"
      "<a class=\"l\" href=\"#pfa\" data-dest-detail='[10, \"FitH\", 700]'></a>"
      "<a class=\"l\" href=\"#pf3\" data-dest-detail='[3,\"Fit\"]'></a>"
      "<a class=\"l\" href=\"#pf2\" data-dest-detail='[5,\"XYZ\",1,2,null]'></a>"
      "<a class=\"l\" href=\"#pf7\" data-dest-detail='[7,\"XYZ\",null,null,null]'></a>"
      "<a class=\"l\" href=\"#pf3\"><div class=\"d\"></div><span>рис. 1</span></a>"
      "<a class=\"l\" href=\"#pf63\"><div class=\"d\"></div><span>outside</span> words</a>"
      "<a class=\"l\" href=\"#pf0\"></a><a class=\"l\" href=\"#pfzz\"></a>"
      "<a class=\"l\" href=\"#\"></a><a class=\"l\" href=\"\"></a>"
      "<a class=\"l\" href=\"https://tug.org/?a=1&amp;b=2\" aria-label=\"TUG\"></a>"
      "<a class=\"l\" href=\" MAILTO:tex@tug.org \"></a>"
      "<a class=\"l\" href=\"javascript:alert(1)\"></a>"
      "<a class=\"l\" href=\" java&#9;script:alert(1)\"></a>"
      "<a class=\"l\" href=\"JAVASCRIPT:alert(1)\"></a>"
      "<a class=\"l\" href=\"file:///etc/passwd\"></a>"
      "<a class=\"l\" href=\"data:text/html,&lt;script&gt;x&lt;/script&gt;\"></a>"
      "<a class=\"l\" href=\"vbscript:x\"></a><a class=\"l\" href=\"page2.html\"></a>"
      "<a class=\"l\" href=\"//evil.example/\"></a><a name=\"anchor\">kept</a>";
  WriteFileOrDie(tmp_.Sub("export/007.page"), Fragment(7, links.c_str()));
  ASSERT_FALSE(app_.processPage("007.page", surveyed_, book_pages_, &texts_));
  std::string doc = ReadFileOrEmpty(tmp_.Sub("export/pages/page7.xhtml"));
  std::vector<std::string> tags;
  // Collects each opening <a tag up to its first '>', in document order.
  for (size_t at = doc.find("<a "); at != std::string::npos; at = doc.find("<a ", at + 1)) {
    tags.push_back(doc.substr(at, doc.find('>', at) + 1 - at));
  }
  // Links without words get a page label. A link with words gets none. Single-quoted details are
  // re-serialised with double quotes and &#34;. The web link gains target and rel. The mailto link
  // is trimmed, keeps its case and is labelled by its own address. Every other scheme, relative
  // file, empty or "#" href and protocol-relative URL is dropped. A name-only anchor is kept.
  const std::vector<std::string> expected = {
      "<a class=\"l\" href=\"page2.xhtml#dest=45.5,380.25\" "
      "data-dest-detail=\"[2,&#34;XYZ&#34;,45.5,380.25,null]\" aria-label=\"Страница 2\">",
      "<a class=\"l\" href=\"page10.xhtml#dest=,700\" data-dest-detail=\"[10, &#34;FitH&#34;, "
      "700]\" aria-label=\"Страница 10\">",
      "<a class=\"l\" href=\"page3.xhtml\" data-dest-detail=\"[3,&#34;Fit&#34;]\" "
      "aria-label=\"Страница 3\">",
      "<a class=\"l\" href=\"page2.xhtml\" data-dest-detail=\"[5,&#34;XYZ&#34;,1,2,null]\" "
      "aria-label=\"Страница 2\">",
      "<a class=\"l\" href=\"page7.xhtml\" data-dest-detail=\"[7,&#34;XYZ&#34;,null,null,null]\" "
      "aria-label=\"Страница 7\">",
      "<a class=\"l\" href=\"page3.xhtml\">",  // named by its words
      "<a class=\"l\" href=\"https://tug.org/?a=1&amp;b=2\" aria-label=\"TUG\" "
      "target=\"_blank\" rel=\"noopener noreferrer\">",
      "<a class=\"l\" href=\"MAILTO:tex@tug.org\" target=\"_blank\" rel=\"noopener "
      "noreferrer\" aria-label=\"MAILTO:tex@tug.org\">",
      "<a name=\"anchor\">",
  };
  EXPECT_EQ(tags, expected) << doc;
  // A removed link's box goes with it; the words it held stay where they were.
  EXPECT_EQ(Count(doc, "class=\"d\""), 2u) << doc;
  // The removed link's span and trailing words stay right after the previous link's closing tag.
  EXPECT_NE(doc.find("<span>рис. 1</span></a><span>outside</span> words<a "), std::string::npos)
      << doc;
}

// A fragment name that is not a number is logged with the parse error and treated as page 0.
// processPage still succeeds, writing page0.xhtml with zero sizes because the survey has no entry
// for page 0.
TEST_F(PagesTest, OddFragmentNames) {
  WriteFileOrDie(tmp_.Sub("export/cover.page"), Fragment(1, "x"));
  WriteFileOrDie(tmp_.Sub("export/0000.page"), "<p>zero</p>");
  ASSERT_FALSE(app_.processPage("cover.page", surveyed_, book_pages_, &texts_));
  EXPECT_NE(ErrorLog().find("ERROR: strconv.Atoi: parsing \"cover\": invalid syntax\n"),
            std::string::npos);
  std::string doc = ReadFileOrEmpty(tmp_.Sub("export/pages/page0.xhtml"));
  EXPECT_NE(doc.find("style=\"height: 0px; width: 0px\""), std::string::npos);
  ASSERT_FALSE(app_.processPage("0000.page", surveyed_, book_pages_, &texts_));
  // "0000" reads as page 0. A fragment without text lines adds no line breaks.
  EXPECT_EQ(texts_[0], "zero");
  // A leading plus sign is accepted. A number too large to fit yields 0 and logs "value out of
  // range".
  EXPECT_EQ(app_.getPageName("+12.page"), 12);
  EXPECT_EQ(app_.getPageName("99999999999999999999.page"), 0);
  EXPECT_NE(ErrorLog().find("value out of range"), std::string::npos);
}

// A template that fails to parse makes processPage fail, writes no document and logs the
// template's name.
TEST_F(PagesTest, BrokenPageTemplateIsReportedAndNoDocumentIsMade) {
  WriteFileOrDie(tmp_.Sub("export/001.page"), Fragment(1, "x"));
  WriteFileOrDie(tmp_.Sub("assets/qeb35/page.tpl"), "<html>{{ .Content </html>");
  EXPECT_TRUE(app_.processPage("001.page", surveyed_, book_pages_, &texts_));
  EXPECT_FALSE(Exists(tmp_.Sub("export/pages/page1.xhtml")));
  EXPECT_NE(ErrorLog().find("page.tpl"), std::string::npos) << ErrorLog();

  // A template that parses but names an unknown field is only logged. The page still counts as
  // done and its document is written.
  WriteFileOrDie(tmp_.Sub("assets/qeb35/page.tpl"), "<html><body>{{ .Content }}{{ .Nope }}");
  EXPECT_FALSE(app_.processPage("001.page", surveyed_, book_pages_, &texts_));
  EXPECT_NE(ErrorLog().find("Nope"), std::string::npos) << ErrorLog();
  EXPECT_TRUE(Exists(tmp_.Sub("export/pages/page1.xhtml")));
}

// A page document that cannot be written or serialised after the template ran is reported in
// the error log, naming what failed, and keeps what the template wrote.
TEST_F(PagesTest, FailuresAfterTheTemplateRanAreLogged) {
  WriteFileOrDie(tmp_.Sub("export/001.page"), Fragment(1, "x"));
  // export/pages is replaced by a symbolic link, so the page pass must refuse to write through it.
  // The check on /tmp confirms nothing was written at the link's target.
  ASSERT_EQ(rmdir(tmp_.Sub("export/pages").c_str()), 0);
  ASSERT_EQ(symlink("/tmp", tmp_.Sub("export/pages").c_str()), 0);
  EXPECT_TRUE(app_.processPage("001.page", surveyed_, book_pages_, &texts_));
  EXPECT_NE(ErrorLog().find("ERROR: " + tmp_.Sub("export/pages") + " is a symbolic link"),
            std::string::npos)
      << ErrorLog();
  EXPECT_FALSE(Exists("/tmp/page1.xhtml"));

  tmpl::Template tpl;
  // Parse returns false on success, like processPage.
  ASSERT_FALSE(tmpl::Template::Parse("t", "<p>{{ .Content }}<img src=\"a.png\"/></p>", &tpl));
  std::string path = "odd.xhtml";
  auto fill = [] { return tmpl::Record{{"Content", std::string("text")}}; };
  // Gives an <img> a text child after parsing, so that serialising the edited document fails.
  auto child_of_img = [](html::Node* img) {
    auto text = std::make_unique<html::Node>(html::NodeType::kText);
    text->data = "inside";
    text->parent = img;
    img->children.push_back(std::move(text));
  };
  // writeBookDocument takes a path relative to the export directory, a supplier of the template
  // record and an edit step run on the parsed document. It returns the error, logs it, and leaves
  // the template's raw output in the file.
  Error err = app_.writeBookDocument(tpl, path, fill, [&](html::Document* doc) {
    for (html::Node* img : doc->Select("img")) {
      child_of_img(img);
    }
  });
  EXPECT_EQ(err.Message(), "the void element <img> has child nodes");
  EXPECT_NE(ErrorLog().find("ERROR: the void element <img> has child nodes\n"), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/odd.xhtml")), "<p>text<img src=\"a.png\"/></p>");
}

TEST_F(PagesTest, ReadingOrder) {
  // Page documents are written out of order, and page0 is included, to test the sort.
  for (const char* name : {"page10.xhtml", "page2.xhtml", "page1.xhtml", "page0.xhtml"}) {
    WriteFileOrDie(tmp_.Sub(std::string("export/pages/") + name), "");
  }
  // A directory that is not a page document is still listed.
  ASSERT_EQ(mkdir(tmp_.Sub("export/pages/stray").c_str(), 0755), 0);
  ASSERT_FALSE(app_.createSpinArray(surveyed_.labels));
  // The index comes first. Pages follow in numeric order, so page10 comes after page2, and the
  // stray entry comes last. KorvelPaths repeats the list without the .xhtml suffix.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/spinArray.js")),
            "window.KorvelSpin=[\"index.xhtml\",\"pages/page0.xhtml\",\"pages/page1.xhtml\","
            "\"pages/page2.xhtml\",\"pages/page10.xhtml\",\"pages/stray\"]\n"
            "window.KorvelPaths=[\"index\",\"pages/page0\",\"pages/page1\",\"pages/page2\","
            "\"pages/page10\",\"pages/stray\"]\n");
  // With the pages folder moved out of export/, createSpinArray has nothing to list and reports
  // failure.
  ASSERT_EQ(rename(tmp_.Sub("export/pages").c_str(), tmp_.Sub("pages").c_str()), 0);
  EXPECT_TRUE(app_.createSpinArray(surveyed_.labels));
}

TEST_F(PagesTest, ReadingOrderCarriesPrintedLabelsWhereTheyDifferFromNumbers) {
  for (const char* name : {"page1.xhtml", "page2.xhtml", "page3.xhtml", "page4.xhtml"}) {
    WriteFileOrDie(tmp_.Sub(std::string("export/pages/") + name), "");
  }
  // Page 3 is labelled by its own number; page 4 has no label of the PDF's.
  surveyed_.labels = {"i", "A-\"2\"", "3"};
  ASSERT_FALSE(app_.createSpinArray(surveyed_.labels));
  std::string js = ReadFileOrEmpty(tmp_.Sub("export/scripts/spinArray.js"));
  // KorvelLabels has an empty first slot for the index, then one slot per page. Page 3's label
  // equals its number and page 4 has none, so both are empty. The quotes in page 2's label are
  // JSON-escaped.
  EXPECT_NE(js.find("\nwindow.KorvelLabels=[\"\",\"i\",\"A-\\\"2\\\"\",\"\",\"\"]\n"),
            std::string::npos)
      << js;
  // When every label equals its page number, the KorvelLabels line is left out.
  surveyed_.labels = {"1", "2", "3", "4"};
  ASSERT_FALSE(app_.createSpinArray(surveyed_.labels));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/spinArray.js")).find("KorvelLabels"),
            std::string::npos);
}

TEST_F(PagesTest, CorrectCss) {
  // .h1, .h3 and .h6 get a leading zero, including inside @media, while .h0, .h7 and .h1a do not.
  // ".h1 {" is also untouched, so the selector must be followed directly by the brace.
  WriteFileOrDie(tmp_.Sub("export/styles/qeb.css"),
                 ".h1{height:1px;}.h6{a:b}.h7{x}.h0{y}.h1a{z}.h1 {w}@media print{.h3{c}}");
  app_.correctCSS();
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/qeb.css")),
            ".h01{height:1px;}.h06{a:b}.h7{x}.h0{y}.h1a{z}.h1 {w}@media print{.h03{c}}");
}

TEST_F(PagesTest, ContentsPage) {
  // Page 1's survey supplies the width and sizes used on the contents page.
  surveyed_.pages[1] = pageData{"", "", 841.89, 595.28, 0};
  surveyed_.toc = "<h2><a href=\"pages/page3.xhtml\">Глава &amp; 1</a></h2>";
  // The converter's index.xhtml must be replaced on success and kept on failure.
  WriteFileOrDie(tmp_.Sub("export/index.xhtml"), "converter's own");
  ASSERT_FALSE(app_.saveToc(surveyed_));
  std::string doc = ReadFileOrEmpty(tmp_.Sub("export/index.xhtml"));
  EXPECT_NE(doc.find("<title>Оглавление</title>"), std::string::npos) << doc;
  // The contents snippet is inserted as markup, unescaped, inside the nav element.
  EXPECT_NE(doc.find("<nav><h2><a href=\"pages/page3.xhtml\">Глава &amp; 1</a></h2></nav>"),
            std::string::npos)
      << doc;
  // An empty kHelpUrl means the Help link points to the local help.xhtml.
  std::string help = kHelpUrl.empty() ? "help.xhtml" : std::string(kHelpUrl);
  EXPECT_NE(doc.find("<a id=\"Help\" href=\"" + help + "\">"), std::string::npos) << doc;
  // The title page block and its contents are removed entirely.
  EXPECT_EQ(doc.find("TitulBook"), std::string::npos);
  EXPECT_EQ(doc.find("title page"), std::string::npos);
  EXPECT_NE(doc.find("<i>595.28</i>"), std::string::npos);
  EXPECT_NE(doc.find("pageHeight: 841.89,pageWidth: 595.28,"), std::string::npos);

  // Without toc.tpl, saveToc fails and leaves the converter's index untouched.
  std::remove(tmp_.Sub("assets/qeb35/toc.tpl").c_str());
  WriteFileOrDie(tmp_.Sub("export/index.xhtml"), "converter's own");
  EXPECT_TRUE(app_.saveToc(surveyed_));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "converter's own");
}

TEST_F(PagesTest, CommonStylesheet) {
  WriteFileOrDie(tmp_.Sub("assets/styles/fancy.css"), ".fancy{}");
  WriteFileOrDie(tmp_.Sub("assets/styles/xhtml.css"), ".x{}");
  // Without common35.tpl, the built-in template's text up to its first placeholder is used. After
  // it come fancy.css and xhtml.css, each followed by a line break.
  EXPECT_EQ(app_.createCommonCSS(),
            std::string(commonCSSTpl.substr(0, commonCSSTpl.find("{{"))) + ".fancy{}\n.x{}\n");
  // Pinning the built-in template's length makes any change to it show up here.
  EXPECT_EQ(commonCSSTpl.size(), 680u);
  // Only one line is logged: the missing template file.
  EXPECT_EQ(Count(ErrorLog(), "\n"), 1u);
  EXPECT_NE(ErrorLog().find("common35.tpl: No such file or directory"), std::string::npos);

  WriteFileOrDie(tmp_.Sub("assets/styles/common35.tpl"), "{{ .IncludeCSS}}");
  // IncludeCSS takes xhtml.css alone, with no line break added.
  EXPECT_EQ(app_.createCommonCSS(), ".x{}");
  WriteFileOrDie(tmp_.Sub("assets/styles/common35.tpl"), "{{ .Other}}");
  // A template naming an unknown field yields an empty stylesheet and logs the field's name.
  EXPECT_EQ(app_.createCommonCSS(), "");
  EXPECT_NE(ErrorLog().find("Other"), std::string::npos);
}

TEST_F(PagesTest, AssetsTwiceGiveTheSameBook) {
  // One library script is missing: the others are joined without it, and the log says so.
  const std::string missing = app::kLibsMinJs[1];
  std::string want_libs;
  // libs.min.js must be the other files joined in list order, with nothing between them.
  for (std::string name : app::kLibsMinJs) {
    if (name == missing) {
      continue;
    }
    WriteFileOrDie(tmp_.Sub("assets/scripts/" + name), "/*" + name + "*/");
    want_libs += "/*" + name + "*/";
  }
  // A file that ends without a line break is joined straight to the next one.
  const char* toolbar_parts[] = {"a", "b\n", "c"};
  // The test supplies exactly one part per toolbar script.
  ASSERT_EQ(std::size(app::kToolbarJs), std::size(toolbar_parts));
  for (size_t i = 0; i < std::size(toolbar_parts); ++i) {
    WriteFileOrDie(tmp_.Sub(std::string("assets/scripts/") + app::kToolbarJs[i]), toolbar_parts[i]);
  }
  WriteFileOrDie(tmp_.Sub("assets/scripts/pdf2htmlEX.js"), "p");
  // Scripts loaded on demand are bundles of one file each.
  WriteFileOrDie(tmp_.Sub("assets/scripts/mark.js"), "m");
  WriteFileOrDie(tmp_.Sub("assets/scripts/hammer.min.js"), "h");
  const char* style_parts[] = {".pf{}", ".b{}", ".fa{}"};
  ASSERT_EQ(std::size(app::kBaseMinCss), std::size(style_parts));
  for (size_t i = 0; i < std::size(style_parts); ++i) {
    WriteFileOrDie(tmp_.Sub(std::string("assets/styles/") + app::kBaseMinCss[i]), style_parts[i]);
  }
  // base.min.css is built from the base styles followed by common35.tpl filled with the fancy
  // stylesheet. The fancy stylesheet's extra spacing must be squeezed out.
  WriteFileOrDie(tmp_.Sub("assets/styles/common35.tpl"), "{{ .FancyCSS }}");
  WriteFileOrDie(tmp_.Sub("assets/styles/fancy.css"), "a  >  b { color : red ; }");
  WriteFileOrDie(tmp_.Sub("assets/styles/xhtml.css"), "");
  // toolbar.css is copied unchanged even though its comment never closes.
  WriteFileOrDie(tmp_.Sub("assets/styles/toolbar.css"), "/* unclosed");
  WriteFileOrDie(tmp_.Sub("assets/icons/a.svg"), "<svg/>");
  // old.svg is already in export/icons and stale.js in export/scripts. After copying, the icon is
  // kept while the stale script is gone.
  WriteFileOrDie(tmp_.Sub("export/icons/old.svg"), "old");
  WriteFileOrDie(tmp_.Sub("export/scripts/stale.js"), "stale");

  // copyAssets runs twice, and both bundles must come out byte-identical.
  app_.copyAssets();
  std::string libs_out = ReadFileOrEmpty(tmp_.Sub("export/scripts/libs.min.js"));
  std::string base_out = ReadFileOrEmpty(tmp_.Sub("export/styles/base.min.css"));
  app_.copyAssets();
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/libs.min.js")), libs_out);
  EXPECT_EQ(libs_out, want_libs);
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/toolbar.js")), "ab\nc");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/pdf2htmlEX.js")), "p");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/mark.js")), "m");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/hammer.min.js")), "h");
  EXPECT_FALSE(Exists(tmp_.Sub("export/scripts/stale.js")));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/base.min.css")), base_out);
  // The three base styles are joined straight, and the filled template's output follows, starting
  // with "a".
  EXPECT_EQ(base_out.substr(0, 15), ".pf{}.b{}.fa{}a");
  EXPECT_LT(base_out.size(), std::string(".pf{}.b{}.fa{}a  >  b { color : red ; }").size());
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/toolbar.css")), "/* unclosed");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/icons/a.svg")), "<svg/>");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/icons/old.svg")), "old");
  EXPECT_NE(ErrorLog().find(missing + ": No such file or directory"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(tmp_.Sub("export/scripts/libs.min.js").c_str(), &st), 0);
  // No permission bits outside 0644 may be set on the bundle, so it has no execute or group or
  // other write bit.
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);
}

TEST_F(PagesTest, PostExportSortsTheConverterOutput) {
  WriteFileOrDie(tmp_.Sub("export/index.xhtml"), "converter index");
  // Page 1's text starts with its own page number and page 2's does not, so the search text below
  // shows the number being dropped.
  WriteFileOrDie(tmp_.Sub("export/001.page"), Fragment(1, "1Первая"));
  WriteFileOrDie(tmp_.Sub("export/002.page"), Fragment(2, "Вторая"));
  WriteFileOrDie(tmp_.Sub("export/qeb.css"), ".h2{height:3px}");
  // Files whose names differ from the expected ones only by letter case are left where they are.
  WriteFileOrDie(tmp_.Sub("export/Qeb.css"), "other");
  WriteFileOrDie(tmp_.Sub("export/f1.woff"), "font");
  WriteFileOrDie(tmp_.Sub("export/bg1.png"), "png1");
  WriteFileOrDie(tmp_.Sub("export/BG.PNG"), "caps");
  WriteFileOrDie(tmp_.Sub("export/pdf2htmlEX.min.js"), "js");
  // The pass turns each numbered .page fragment into pages/pageN.xhtml and deletes the fragment.
  // It corrects qeb.css and moves it, with the fonts, to styles/. It moves backgrounds to images/
  // and removes the converter's script.
  ASSERT_FALSE(app_.postExport(surveyed_, &documents_));
  EXPECT_TRUE(Exists(tmp_.Sub("export/pages/page1.xhtml")));
  EXPECT_TRUE(Exists(tmp_.Sub("export/pages/page2.xhtml")));
  EXPECT_FALSE(Exists(tmp_.Sub("export/001.page")));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/qeb.css")), ".h02{height:3px}");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/f1.woff")), "font");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/images/bg1.png")), "png1");
  // icons/cover.jpg holds page 1's background bytes.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/icons/cover.jpg")), "png1");
  EXPECT_TRUE(Exists(tmp_.Sub("export/Qeb.css")));
  EXPECT_TRUE(Exists(tmp_.Sub("export/BG.PNG")));
  EXPECT_FALSE(Exists(tmp_.Sub("export/pdf2htmlEX.min.js")));
  EXPECT_FALSE(Exists(tmp_.Sub("export/bg1.png")));
  // index.xhtml stays as the converter wrote it in this run.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "converter index");
  // Each page's search entry drops the leading page number and joins its lines with single spaces.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/textbase.js")),
            "window.KorvelTextBase = [{\"page\":1, \"content\": \"Первая второй строки\"},"
            "{\"page\":2, \"content\": \"Вторая второй строки\"}];");
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("export/scripts/spinArray.js"))
                .find("\"pages/page1.xhtml\",\"pages/page2.xhtml\"]"),
            std::string::npos);
  // documents_ records every page made and its text.
  EXPECT_EQ(documents_.pages, (std::set<std::int64_t>{1, 2}));
  EXPECT_EQ(documents_.texts.size(), 2u);
}

TEST_F(PagesTest, PostExportWithoutPagesStillSucceeds) {
  // With no fragments, the pass still succeeds. The reading order holds only the index and the
  // search base is an empty array.
  ASSERT_FALSE(app_.postExport(surveyed_, &documents_));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/spinArray.js")),
            "window.KorvelSpin=[\"index.xhtml\"]\nwindow.KorvelPaths=[\"index\"]\n");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/scripts/textbase.js")), "window.KorvelTextBase = [];");
}

TEST_F(PagesTest, FailedCoverIsLoggedAndTheRunGoesOn) {
  // With Fallback off, the cover goes through the process runner, which here always fails with
  // status 3.
  app_.Fallback = false;
  runner_.behaviour = [](const std::vector<std::string>&, process::Result* r) {
    r->exit_status = 3;
    r->error = Error("exit status 3");
  };
  WriteFileOrDie(tmp_.Sub("export/qeb.css"), ".h1{}");
  ASSERT_FALSE(app_.postExport(surveyed_, &documents_));
  // The runner's error text is carried into the log line, and the pass goes on to correct the
  // stylesheet and succeed.
  EXPECT_NE(ErrorLog().find("ERROR: Cover not created by exit status 3\n"), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/styles/qeb.css")), ".h01{}");
}

}  // namespace
}  // namespace app
