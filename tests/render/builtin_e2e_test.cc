// End-to-end test of qeb35 with its built-in converter: QEB_CONVERTER=builtin on the sample
// book must give every page document, page images of the right size and the search text.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/png_size.h"
#include "support/temp_dir.h"

#include <poppler-document.h>
#include <poppler-page.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::PngSize;
using testing_support::ReadFileOrEmpty;

// The words of every "content" string of textbase.js, JSON escapes of quote and backslash undone.
std::set<std::string> textBaseWords(const std::string& js) {
  std::set<std::string> words;
  const std::string key = "\"content\": \"";
  for (size_t at = js.find(key); at != std::string::npos; at = js.find(key, at)) {
    at += key.size();
    std::string text;
    for (; at < js.size() && js[at] != '"'; ++at) {
      if (js[at] == '\\' && at + 1 < js.size()) {
        ++at;
      }
      text += js[at];
    }
    std::istringstream in(text);
    for (std::string w; in >> w;) {
      words.insert(w);
    }
  }
  return words;
}

// The search base parts a letter from a digit after it ("x2" is stored as "x 2"); the reference
// text is parted the same way so that like is compared with like.
std::string splitLetterDigit(const std::string& text) {
  std::string out;
  char32_t prev = 0;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = lead < 0x80 ? lead : lead & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    bool letter = (prev >= U'A' && prev <= U'z') || (prev >= U'\u0410' && prev <= U'\u044F') ||
                  prev == U'\u0401' || prev == U'\u0451';
    if (letter && cp >= U'0' && cp <= U'9') {
      out += ' ';
    }
    out.append(text, i, len);
    prev = cp;
    i += len;
  }
  return out;
}

// Runs qeb35 with the built-in converter on `pdf`, copied as book.pdf into a fresh folder `dir`,
// with the data folder of this build when it has been made or else the installed one. False
// when there is no data folder at all.
bool convertBuiltin(const fs::path& pdf, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(pdf, dir / "book.pdf");
  std::string home_env;
  const fs::path built_assets = fs::path(QEB_BINARY_DIR) / "qeb3data";
  if (fs::exists(built_assets / "qeb35" / "page.tpl")) {
    fs::create_directories(dir / "home");
    fs::create_directory_symlink(built_assets, dir / "home" / "qeb3data");
    home_env = fmt::format("HOME={} ", (dir / "home").string());
  } else {
    const char* home = std::getenv("HOME");
    if (!(home != nullptr && fs::exists(fs::path(home) / "qeb3data" / "qeb35" / "page.tpl")) &&
        !fs::exists("/opt/qeb3data/qeb35/page.tpl")) {
      fs::remove_all(dir);
      return false;
    }
  }
  std::string cmd = fmt::format("cd {} && {}QEB_CONVERTER=builtin {} book.pdf > run.txt 2>&1",
                                dir.string(), home_env, QEB35_BIN);
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileOrEmpty(dir / "run.txt");
  return true;
}

TEST(BuiltinConverter, SampleBookIsComplete) {
  const fs::path sample = fs::path(QEB_SAMPLES_DIR) / "textbook.pdf";
  ASSERT_TRUE(fs::exists(sample)) << sample;
  const fs::path dir = fs::temp_directory_path() / fmt::format("qeb_builtin_e2e_{}", getpid());
  if (!convertBuiltin(sample, dir)) {
    GTEST_SKIP() << "no assets folder: build qeb_viewer_assets or install qeb35";
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(sample.string()));
  ASSERT_TRUE(doc);
  const fs::path book = dir / "export";
  const int pages = doc->pages();
  int sharp = 0;
  for (int n = 1; n <= pages; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(fs::exists(book / "pages" / fmt::format("page{}.xhtml", n)));
    std::unique_ptr<poppler::page> page(doc->create_page(n - 1));
    poppler::rectf box = page->page_rect(poppler::crop_box);
    auto [w, h] = PngSize(book / "images" / fmt::format("bg{:x}.png", n));
    EXPECT_NEAR(w, box.width() * 200 / 72, 1);
    EXPECT_NEAR(h, box.height() * 200 / 72, 1);
    // A page drawn as SVG for zooming names it from its frame, and it lies with the images.
    std::string svg = fmt::format("bg{:x}.svg", n);
    std::string xhtml = ReadFileOrEmpty(book / "pages" / fmt::format("page{}.xhtml", n));
    if (xhtml.find(fmt::format("data-sharp=\"../images/{}\"", svg)) != std::string::npos) {
      ++sharp;
      EXPECT_GT(fs::file_size(book / "images" / svg), 0u);
    }
    EXPECT_FALSE(fs::exists(book / svg));
  }
  EXPECT_GT(sharp, 0) << "no page of the sample drawn as SVG";
  EXPECT_FALSE(fs::exists(book / "pages" / fmt::format("page{}.xhtml", pages + 1)));

  ASSERT_EQ(
      std::system(
          fmt::format("pdftotext {} {}", sample.string(), (dir / "ref.txt").string()).c_str()),
      0);
  std::set<std::string> ours = textBaseWords(ReadFileOrEmpty(book / "scripts" / "textbase.js"));
  std::istringstream ref(splitLetterDigit(ReadFileOrEmpty(dir / "ref.txt")));
  int total = 0, found = 0;
  for (std::string w; ref >> w; ++total) {
    found += ours.count(w) > 0 ? 1 : 0;
  }
  ASSERT_GT(total, 100);
  EXPECT_GE(found * 100, total * 95) << found << " of " << total << " words";
  fs::remove_all(dir);
}

// A hostile PDF's links: scripts, local files, data and programs to launch do not reach the
// book; a web address and a link to the other page do.
TEST(BuiltinConverter, HostileLinksStayOutOfTheBook) {
  const std::string content = "BT /F1 12 Tf 40 150 Td (Click here) Tj ET";
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>");
  pdf.Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Obj(4,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 "
          "R >> >> /Contents 6 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R] >>");
  pdf.Obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R >>");
  pdf.Obj(6, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  pdf.Obj(8, "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>");
  pdf.Obj(9, "<< /Title (Part) /Parent 8 0 R /Dest [4 0 R /Fit] >>");
  const char* actions[] = {
      "/A << /S /URI /URI (javascript:alert\\(document.cookie\\)) >>",
      "/A << /S /URI /URI (file:///etc/passwd) >>",
      "/A << /S /Launch /F (/bin/sh) >>",
      "/A << /S /URI /URI (data:text/html;base64,PHNjcmlwdD4=) >>",
      "/A << /S /JavaScript /JS (app.alert\\(1\\)) >>",
      "/A << /S /URI /URI (https://example.org/ok) >>",
      "/Dest [5 0 R /XYZ 0 120 null]",
  };
  for (int i = 0; i < 7; ++i) {
    pdf.Obj(10 + i, fmt::format("<< /Subtype /Link /Rect [{} 140 {} 165] {} >>", 30 + 30 * i,
                                55 + 30 * i, actions[i]));
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("qeb_builtin_links_{}", getpid());
  fs::create_directories(dir);
  testing_support::WriteFileOrDie(dir / "hostile.pdf", pdf.Build(" /Root 1 0 R "));
  if (!convertBuiltin(dir / "hostile.pdf", dir / "run")) {
    GTEST_SKIP() << "no assets folder: build qeb_viewer_assets or install qeb35";
  }
  std::string page = ReadFileOrEmpty(dir / "run" / "export" / "pages" / "page1.xhtml");
  ASSERT_NE(page.find("<div id=\"page-container\""), std::string::npos) << page;
  for (const char* banned : {"javascript:", "file:", "/bin/sh", "data:", "app.alert"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  EXPECT_NE(page.find("href=\"https://example.org/ok\""), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"page2.xhtml#dest=0,120\""), std::string::npos) << page;
  fs::remove_all(dir);
}

}  // namespace
