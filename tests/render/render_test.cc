// Tests of the conversion itself and of the qeb35-render program: files, image sizes, names,
// text, and failures (unreadable PDF, blocked destination, full disk).
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include "render/png_out.h"
#include "support/pdf_builder.h"
#include "support/png_size.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::PngSize;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFileOrDie;

struct TestPage {
  double width, height;
  int rotate;
};

// A small PDF whose page N shows "Alpha beta page N" in Helvetica over a filled rectangle.
std::string makePdf(const std::vector<TestPage>& pages) {
  std::vector<std::string> objects;
  const size_t n = pages.size();
  std::string kids;
  for (size_t i = 0; i < n; ++i) {
    kids += fmt::format("{} 0 R ", 4 + 2 * i);
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < n; ++i) {
    const TestPage& p = pages[i];
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} /Resources << /Font << /F1 "
        "3 0 R >> >> /Contents {} 0 R >>",
        p.width, p.height, p.rotate, 5 + 2 * i));
    std::string content = fmt::format(
        "0 0 1 rg 10 10 50 20 re f 0 g BT /F1 12 Tf 20 {} Td (Alpha beta page {}) Tj ET",
        p.height - 40, i + 1);
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  for (size_t i = 0; i < objects.size(); ++i) {
    pdf.Obj(static_cast<int>(i + 1), objects[i]);
  }
  return pdf.Build(" /Root 1 0 R ");
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / fmt::format("qeb_render_test_{}_{}", getpid(),
                                                ::testing::UnitTest::GetInstance()->random_seed());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RenderOptions options(const fs::path& pdf, const fs::path& dest) {
    RenderOptions o;
    o.PdfPath = pdf.string();
    o.DestDir = dest.string();
    o.MainFile = "index.xhtml";
    return o;
  }

  // Runs the program with `args` (no shell quoting needed: the tests use plain paths).
  int run(const std::string& args, std::string* err) {
    fs::path err_file = dir_ / "stderr.txt";
    std::string cmd = fmt::format("{} {} > {} 2> {}", QEB_RENDER_EXE, args,
                                  (dir_ / "stdout.txt").string(), err_file.string());
    int status = std::system(cmd.c_str());
    *err = ReadFileOrEmpty(err_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(RenderTest, WritesEveryPageWithHexNamesSizesAndText) {
  std::vector<TestPage> pages(11, TestPage{300, 200, 0});
  pages[1] = {300, 200, 90};  // shown upright as 200 x 300
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf(pages));
  RenderOptions o = options(pdf, dir_ / "out");
  o.Hdpi = 72;
  o.Vdpi = 144;
  o.Workers = 2;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_NE(progress.str().find("Working: 11/11\n"), std::string::npos) << progress.str();

  fs::path out = dir_ / "out";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) {
    names.insert(entry.path().filename().string());
  }
  std::set<std::string> expected = {"index.xhtml", "qeb.css"};
  for (int n = 1; n <= 11; ++n) {
    expected.insert(fmt::format("{:03}.page", n));
    expected.insert(fmt::format("bg{:x}.png", n));
    expected.insert(fmt::format("bg{:x}.svg", n));  // outline text and a shape: drawn as SVG too
  }
  EXPECT_EQ(names, expected);

  EXPECT_EQ(PngSize(out / "bg1.png"), std::make_pair(300, 400));
  EXPECT_EQ(PngSize(out / "bg2.png"), std::make_pair(200, 600));
  EXPECT_EQ(PngSize(out / "bgb.png"), std::make_pair(300, 400));

  std::string page10 = ReadFileOrEmpty(out / "010.page");
  EXPECT_EQ(page10.rfind("<div id=\"pfa\" class=\"pf w0 h0\" data-page-no=\"a\"", 0), 0u) << page10;
  EXPECT_NE(page10.find("src=\"bga.png\""), std::string::npos);
  EXPECT_NE(page10.find(">Alpha </span><span"), std::string::npos) << page10;
  EXPECT_NE(page10.find(">10</span>"), std::string::npos) << page10;
  EXPECT_NE(ReadFileOrEmpty(out / "002.page").find("style=\"width:200px;height:300px\""),
            std::string::npos);
  // The text line starts 20 pt from the left with its baseline 40 pt down, 12 pt high.
  const std::string line_start = "<div class=\"t\" style=\"left:20px;top:";
  size_t at = page10.find(line_start);
  ASSERT_NE(at, std::string::npos) << page10;
  double top = std::atof(page10.c_str() + at + line_start.size());
  EXPECT_GT(top, 40 - 12);
  EXPECT_LT(top, 40 - 6);

  std::string index = ReadFileOrEmpty(out / "index.xhtml");
  EXPECT_NE(index.find("<a href=\"011.page\">011.page</a>"), std::string::npos) << index;
  EXPECT_NE(ReadFileOrEmpty(out / "qeb.css").find(".w0{width:300px}"), std::string::npos);
}

// A page that draws nothing is written as its paper without being drawn; one whose content
// our reader cannot read, or that only an annotation draws on, is drawn as usual.
TEST_F(RenderTest, PagesThatDrawNothingAreWrittenAsPaper) {
  std::string square = "0 0 1 rg 10 10 100 100 re f";
  std::string hex;
  for (char c : square) {
    hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  }
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 8 0 R] /Count 4 >>");
  pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  pdf.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>");
  pdf.Stream(5, "", " \n ");
  pdf.Obj(6,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot "
          "/Subtype /Square /Rect [10 10 110 110] /AP << /N 7 0 R >> >>] >>");
  pdf.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f");
  pdf.Obj(8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>");
  pdf.Stream(9, "/Filter /ASCIIHexDecode", hex + ">");
  fs::path file = dir_ / "book.pdf";
  WriteFileOrDie(file, pdf.Build(" /Root 1 0 R "));
  RenderOptions o = options(file, dir_ / "out");
  o.Hdpi = o.Vdpi = 72;
  o.Debug = true;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  ASSERT_FALSE(e) << e.Message();
  fs::path out = dir_ / "out";
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    bool paper = n <= 2;
    EXPECT_EQ(progress.str().find(fmt::format("Page {}: 200x200 px, paper only\n", n)) !=
                  std::string::npos,
              paper)
        << progress.str();
    EXPECT_EQ(PngSize(out / fmt::format("bg{}.png", n)), std::make_pair(200, 200));
    // The blue square makes a picture of its own; paper pages are alike.
    EXPECT_EQ(ReadFileOrEmpty(out / fmt::format("bg{}.png", n)) == ReadFileOrEmpty(out / "bg1.png"),
              paper);
    EXPECT_TRUE(fs::exists(out / fmt::format("{:03}.page", n)));
  }
}

TEST_F(RenderTest, SameOutputWithOneOrManyWorkersAndLastPage) {
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf(std::vector<TestPage>(7, TestPage{200, 100, 0})));
  std::ostringstream progress;
  RenderOptions one = options(pdf, dir_ / "one");
  one.Workers = 1;
  one.Hdpi = one.Vdpi = 50;
  RenderOptions many = options(pdf, dir_ / "many");
  many.Workers = 4;
  many.Hdpi = many.Vdpi = 50;
  many.LastPage = 5;
  ASSERT_FALSE(RenderDocument(one, progress));
  ASSERT_FALSE(RenderDocument(many, progress));
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadFileOrEmpty(dir_ / "one" / fmt::format("{:03}.page", n)),
              ReadFileOrEmpty(dir_ / "many" / fmt::format("{:03}.page", n)));
    EXPECT_EQ(ReadFileOrEmpty(dir_ / "one" / fmt::format("bg{:x}.png", n)),
              ReadFileOrEmpty(dir_ / "many" / fmt::format("bg{:x}.png", n)));
  }
  EXPECT_FALSE(fs::exists(dir_ / "many" / "006.page"));
  EXPECT_FALSE(fs::exists(dir_ / "many" / "bg6.png"));

  // A last page beyond the end stops at the document's last page.
  RenderOptions beyond = options(pdf, dir_ / "beyond");
  beyond.Hdpi = beyond.Vdpi = 20;
  beyond.LastPage = 99;
  ASSERT_FALSE(RenderDocument(beyond, progress));
  EXPECT_TRUE(fs::exists(dir_ / "beyond" / "007.page"));
  EXPECT_FALSE(fs::exists(dir_ / "beyond" / "008.page"));
  EXPECT_EQ(ReadFileOrEmpty(dir_ / "beyond" / "index.xhtml").find("008.page"), std::string::npos);
}

// A stylesheet name with markup characters stays one attribute value of the main file.
TEST_F(RenderTest, StylesheetNameIsEscapedAsAnAttribute) {
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf({TestPage{100, 100, 0}}));
  RenderOptions o = options(pdf, dir_ / "out");
  o.Hdpi = o.Vdpi = 20;
  o.CssFilename = "a\"b'<&>.css";
  std::ostringstream progress;
  ASSERT_FALSE(RenderDocument(o, progress));
  EXPECT_TRUE(fs::exists(dir_ / "out" / o.CssFilename));
  std::string index = ReadFileOrEmpty(dir_ / "out" / "index.xhtml");
  EXPECT_NE(index.find("<link rel=\"stylesheet\" href=\"a&#34;b&#39;&lt;&amp;&gt;.css\"/>"),
            std::string::npos)
      << index;
}

// A worker thread the system refuses does not end the process: the pages go to the workers
// that started, and with none started the refusal is the error.
TEST_F(RenderTest, RefusedWorkerThreads) {
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf(std::vector<TestPage>(5, TestPage{100, 100, 0})));
  struct Case {
    int refuse_from;  // the first start that fails, counting from 0
    const char* error;
  };
  const Case cases[] = {{1, ""}, {2, ""}, {0, "cannot start a worker thread: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse_from);
    fs::path out = dir_ / fmt::format("out{}", c.refuse_from);
    RenderOptions o = options(pdf, out);
    o.Hdpi = o.Vdpi = 20;
    o.Workers = 4;
    int started = 0;
    ThreadStarter start = [&](std::function<void()> work) {
      if (started == c.refuse_from) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::jthread(std::move(work));
    };
    std::ostringstream progress;
    Error e = RenderDocument(o, progress, start);
    EXPECT_EQ(e.Message().rfind(c.error, 0), 0u) << e.Message();
    EXPECT_EQ(started, c.refuse_from);
    EXPECT_EQ(fs::exists(out / "index.xhtml"), !e);
    EXPECT_EQ(fs::exists(out / "005.page"), !e);
  }
}

TEST_F(RenderTest, SampleBookImagesAndSearchText) {
  fs::path pdf = fs::path(QEB_SAMPLES_DIR) / "textbook.pdf";
  if (!fs::exists(pdf)) {
    GTEST_SKIP() << "no sample " << pdf;
  }
  RenderOptions o = options(pdf, dir_ / "out");
  o.Hdpi = o.Vdpi = 200;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  ASSERT_FALSE(e) << e.Message();

  // The sample's pages are 419.528 x 595.276 pt.
  int pages = 0;
  std::string text;
  while (fs::exists(dir_ / "out" / fmt::format("{:03}.page", pages + 1))) {
    ++pages;
    auto [w, h] = PngSize(dir_ / "out" / fmt::format("bg{:x}.png", pages));
    EXPECT_NEAR(w, 419.528 * 200 / 72, 1) << pages;
    EXPECT_NEAR(h, 595.276 * 200 / 72, 1) << pages;
    text += ReadFileOrEmpty(dir_ / "out" / fmt::format("{:03}.page", pages));
  }
  EXPECT_GT(pages, 1);
  EXPECT_EQ(progress.str().find(fmt::format("Working: {}/{}", pages, pages)) != std::string::npos,
            true);

  fs::path txt = dir_ / "ref.txt";
  if (std::system(fmt::format("pdftotext {} {}", pdf.string(), txt.string()).c_str()) != 0) {
    GTEST_SKIP() << "pdftotext is not available";
  }
  // Words of the text layer as a page's text content reads: tags dropped, entities decoded.
  std::string plain;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<' || c == '>') {
      in_tag = c == '<';
    } else if (!in_tag) {
      plain += c;
    }
  }
  for (auto [from, to] :
       std::map<std::string, std::string>{{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = plain.find(from); at != std::string::npos; at = plain.find(from, at)) {
      plain.replace(at, from.size(), to);
    }
  }
  std::set<std::string> ours;
  std::istringstream words(plain);
  for (std::string w; words >> w;) {
    ours.insert(w);
  }
  std::istringstream ref(ReadFileOrEmpty(txt));
  int total = 0, found = 0;
  for (std::string w; ref >> w; ++total) {
    found += ours.count(w) > 0 ? 1 : 0;
  }
  ASSERT_GT(total, 100);
  EXPECT_GE(found, total * 95 / 100) << found << " of " << total;
}

TEST_F(RenderTest, UnreadableOrMissingPdf) {
  WriteFileOrDie(dir_ / "bad.pdf", "this is not a PDF file\n");
  std::ostringstream progress;
  Error e = RenderDocument(options(dir_ / "bad.pdf", dir_ / "out"), progress);
  EXPECT_EQ(e.Message(), fmt::format("cannot open PDF {}: not a readable PDF file",
                                     (dir_ / "bad.pdf").string()));
  e = RenderDocument(options(dir_ / "none.pdf", dir_ / "out"), progress);
  EXPECT_EQ(e.Message(),
            fmt::format("cannot open PDF {}: no such file", (dir_ / "none.pdf").string()));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "index.xhtml"));
}

TEST_F(RenderTest, BlockedDestinationKeepsWhatWasWritten) {
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf(std::vector<TestPage>(3, TestPage{100, 100, 0})));
  std::ostringstream progress;

  WriteFileOrDie(dir_ / "file", "x");
  Error e = RenderDocument(options(pdf, dir_ / "file" / "out"), progress);
  EXPECT_EQ(e.Message().rfind(
                fmt::format("cannot make the folder {}", (dir_ / "file" / "out").string()), 0),
            0u)
      << e.Message();

  // A folder where page 2's fragment should go: page 1 stays, no main file appears.
  fs::create_directories(dir_ / "out" / "002.page");
  RenderOptions o = options(pdf, dir_ / "out");
  o.Workers = 1;
  e = RenderDocument(o, progress);
  EXPECT_EQ(
      e.Message().rfind(fmt::format("cannot write {}", (dir_ / "out" / "002.page").string()), 0),
      0u)
      << e.Message();
  EXPECT_TRUE(fs::exists(dir_ / "out" / "001.page"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "bg1.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "index.xhtml"));
}

// Decoded RGB pixels of a PNG file (any colour type); empty when it cannot be read.
std::vector<unsigned char> decodePng(const std::string& path, PngChoice* header) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return {};
  }
  header->Palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  header->Colors = static_cast<int>(image.colormap_entries);
  image.format = PNG_FORMAT_BGR;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    return {};
  }
  // The bit depth and colour type are bytes 24 and 25 of the file, in the header chunk.
  std::string file = ReadFileOrEmpty(path);
  header->BitDepth = static_cast<unsigned char>(file.at(24));
  header->Grey = file.at(25) == 0;
  return pixels;
}

// Writes `pixels` (BGR rows, `width` by `height`) as `path` with WritePng and decodes the file;
// empty when either fails.
std::vector<unsigned char> writeAndDecode(const std::string& path,
                                          const std::vector<unsigned char>& pixels, int width,
                                          int height, PngChoice* choice, PngChoice* stored) {
  if (Error e = WritePng(path, BgrImage{pixels.data(), width, height, width * 3}, choice)) {
    ADD_FAILURE() << e.Message();
    return {};
  }
  return decodePng(path, stored);
}

int maxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  }
  return worst;
}

constexpr int kSide = 800;

// A page kSide pixels square, white, painted by `paint(x, y, bgr)`.
template <typename Paint>
std::vector<unsigned char> page(Paint paint) {
  std::vector<unsigned char> pixels(kSide * kSide * 3, 255);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      paint(x, y, &pixels[static_cast<size_t>(y * kSide + x) * 3]);
    }
  }
  return pixels;
}

void grey(unsigned char* p, int level) {
  p[0] = p[1] = p[2] = static_cast<unsigned char>(level);
}

// Text-like strokes: dark bars with anti-aliased (graded) edges on white, every grey level used.
void strokes(int x, int y, unsigned char* p) {
  int d = std::abs(x % 20 - 10);
  if (y > 20 && y < kSide - 20 && d < 4) {
    grey(p, std::min(255, (d * 64 + (x * 7 + y * 13) % 64)));
  }
}

TEST(WritePng, ChoosesTheSmallestFormThatKeepsThePicture) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::vector<unsigned char> pixels;
    bool palette, exact;
    int bit_depth;
    int max_difference;  // per channel, after decoding
    bool grey = false;   // stored as 8-bit grey
  };
  const Case cases[] = {
      {"black on white", page([](int x, int y, unsigned char* p) {
         if ((x / 3 + y / 5) % 4 == 0)
           grey(p, 0);
       }),
       true, true, 1, 0},
      // Paper alone, in any colour, and paper with one dot in its last corner.
      {"paper of one colour",
       page([](int, int, unsigned char* p) { p[0] = 240, p[1] = 220, p[2] = 200; }), true, true, 1,
       0},
      {"one dot in the last corner", page([](int x, int y, unsigned char* p) {
         if (x == kSide - 1 && y == kSide - 1)
           grey(p, 0);
       }),
       true, true, 1, 0},
      {"four colours", page([](int x, int, unsigned char* p) { grey(p, x % 4 * 60); }), true, true,
       2, 0},
      {"sixteen greys", page([](int x, int, unsigned char* p) { grey(p, x % 16 * 17); }), true,
       true, 4, 0},
      // Far more shades than a palette holds: reduced, with small errors on the edges only.
      {"anti-aliased strokes", page(strokes), true, false, 0, 24},
      // A small red mark on a page of grey text keeps its colour.
      {"red mark among greys", page([](int x, int y, unsigned char* p) {
         strokes(x, y, p);
         if (x >= kSide - 5 && y < 5) {
           p[0] = 30, p[1] = 30, p[2] = 230;
         }
       }),
       true, false, 0, 24},
      // Noise in every channel, as in a photograph: RGB, each sample within 5 levels.
      {"photograph", page([](int x, int y, unsigned char* p) {
         unsigned v = static_cast<unsigned>(x * 7919 + y * 104729);
         p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8),
         p[2] = static_cast<unsigned char>(v * 31 >> 5);
       }),
       false, false, 8, 5},
      // A grey photograph: its smooth shading would band in a palette, even of its own 256
      // levels, so it is grey; in smooth shading each sample stays within a level.
      {"grey photograph", page([](int x, int y, unsigned char* p) {
         grey(p, 40 + (x + y) / 10 +
                     static_cast<int>(static_cast<unsigned>(x * 7919 + y * 104729) % 2));
       }),
       false, false, 8, 1, true},
      // Colour shading of fewer colours than a photograph: a palette would band it, and a dead
      // zone of more than a level would draw contour lines across it.
      {"colour shading", page([](int x, int y, unsigned char* p) {
         p[0] = static_cast<unsigned char>(x / 4), p[1] = static_cast<unsigned char>(y / 4),
         p[2] = 128;
       }),
       false, false, 8, 1},
      // Grey text beside a small smooth colour picture: a palette of 16, or of as many colours
      // as text needs, would band the picture; one of 256 keeps it, at a byte a pixel.
      {"text beside a picture", page([](int x, int y, unsigned char* p) {
         if (x < kSide / 2) {
           strokes(x, y, p);
         } else if (y < kSide / 4) {
           p[0] = static_cast<unsigned char>(90 + x / 12),
           p[1] = static_cast<unsigned char>(60 + y / 3), p[2] = 150;
         }
       }),
       true, false, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngChoice choice, stored;
    std::vector<unsigned char> decoded =
        writeAndDecode(dir.Sub("page.png"), c.pixels, kSide, kSide, &choice, &stored);
    EXPECT_EQ(choice.Palette, c.palette);
    EXPECT_EQ(choice.Exact, c.exact);
    EXPECT_EQ(stored.Palette, c.palette);
    EXPECT_EQ(choice.Grey, c.grey);
    EXPECT_EQ(stored.Grey, c.grey);
    EXPECT_EQ(stored.BitDepth, choice.BitDepth);
    if (c.palette) {
      EXPECT_EQ(stored.Colors, choice.Colors);
      EXPECT_LE(choice.Colors, 256);
    }
    if (c.bit_depth != 0) {
      EXPECT_EQ(choice.BitDepth, c.bit_depth);
    }
    EXPECT_LE(maxDifference(decoded, c.pixels), c.max_difference);
  }
}

// Black text with purple links, drawn at 200 dpi: more than 16 colours to be exact, and the
// quantizer's first 16 leave out colours that are then added back.
TEST(WritePng, TextInTwoInksTakesHalfAByte) {
  testing_support::TempDir dir;
  PngChoice original;
  std::vector<unsigned char> pixels =
      decodePng(QEB_TESTDATA_DIR "/render/text-two-inks.png", &original);
  ASSERT_FALSE(pixels.empty());
  const int width = 900, height = 400;
  ASSERT_EQ(pixels.size(), size_t{width * height * 3});
  PngChoice choice, stored;
  std::vector<unsigned char> decoded =
      writeAndDecode(dir.Sub("page.png"), pixels, width, height, &choice, &stored);
  EXPECT_TRUE(choice.Palette);
  EXPECT_EQ(choice.BitDepth, 4);
  EXPECT_EQ(stored.BitDepth, 4);
  EXPECT_LE(maxDifference(decoded, pixels), 40);
}

// A photograph: smooth shading with sensor noise, drawn from a seeded generator so that the
// noise does not repeat.
std::vector<unsigned char> photograph() {
  std::minstd_rand random(7);
  std::uniform_int_distribution<int> noise(0, 6);
  return page([&](int x, int y, unsigned char* p) {
    p[0] = static_cast<unsigned char>(40 + x / 5 + noise(random));
    p[1] = static_cast<unsigned char>(60 + y / 6 + noise(random));
    p[2] = static_cast<unsigned char>(90 + (x + y) / 12 + noise(random));
  });
}

TEST(WritePng, PhotographIsNearLosslessAndSmaller) {
  testing_support::TempDir dir;
  std::vector<unsigned char> pixels = photograph();
  std::string path = dir.Sub("photo.png");
  PngChoice choice, stored;
  std::vector<unsigned char> decoded = writeAndDecode(path, pixels, kSide, kSide, &choice, &stored);
  EXPECT_FALSE(choice.Palette);
  EXPECT_EQ(choice.MaxError, 5);
  EXPECT_LE(maxDifference(decoded, pixels), 5);
  // The same picture stored losslessly by libpng, every row filter tried.
  png_image lossless{};
  lossless.version = PNG_IMAGE_VERSION;
  lossless.width = kSide;
  lossless.height = kSide;
  lossless.format = PNG_FORMAT_BGR;
  std::string reference = dir.Sub("lossless.png");
  ASSERT_TRUE(png_image_write_to_file(&lossless, reference.c_str(), 0, pixels.data(), 0, nullptr));
  EXPECT_LT(ReadFileOrEmpty(path).size() * 10, ReadFileOrEmpty(reference).size() * 7)
      << ReadFileOrEmpty(path).size() << " vs " << ReadFileOrEmpty(reference).size();
}

// Photographs on a white page, one of them light (a hazy sky): their errors must not run on
// into the paper beside and below them, which stays exactly white.
TEST(WritePng, PaperAroundPhotographsStaysWhite) {
  testing_support::TempDir dir;
  std::minstd_rand random(11);
  std::uniform_int_distribution<int> noise(0, 5);
  std::uniform_int_distribution<int> any(0, 255);
  struct Box {
    int x0, y0, x1, y1;
    bool Holds(int x, int y, int margin) const {
      return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
    }
  };
  const Box busy{40, 40, 460, 460}, hazy{520, 520, 720, 720};
  std::vector<unsigned char> pixels = page([&](int x, int y, unsigned char* p) {
    if (busy.Holds(x, y, 0)) {
      p[0] = static_cast<unsigned char>(any(random)),
      p[1] = static_cast<unsigned char>(any(random));
      p[2] = static_cast<unsigned char>(any(random));
    } else if (hazy.Holds(x, y, 0)) {
      p[0] = static_cast<unsigned char>(250 + noise(random));
      p[1] = static_cast<unsigned char>(235 + y / 80 + noise(random));
      p[2] = static_cast<unsigned char>(220 + x / 80 + noise(random));
    }
  });
  PngChoice choice, stored;
  std::vector<unsigned char> decoded =
      writeAndDecode(dir.Sub("photo.png"), pixels, kSide, kSide, &choice, &stored);
  ASSERT_FALSE(choice.Palette);
  ASSERT_EQ(decoded.size(), pixels.size());
  int off_white = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      size_t at = static_cast<size_t>(y * kSide + x) * 3;
      if (!busy.Holds(x, y, 4) && !hazy.Holds(x, y, 4) &&
          (decoded[at] != 255 || decoded[at + 1] != 255 || decoded[at + 2] != 255)) {
        ++off_white;
      }
    }
  }
  EXPECT_EQ(off_white, 0);
  EXPECT_LE(maxDifference(decoded, pixels), choice.MaxError);
}

// Text above and below a photograph: the photograph stays near-lossless, the rows of text away
// from it are drawn from a palette of their colours, and their paper stays exactly white.
TEST(WritePng, TextAroundAPhotographIsDrawnFromAPalette) {
  testing_support::TempDir dir;
  std::minstd_rand random(5);
  std::uniform_int_distribution<int> noise(0, 6);
  const int top = 300, bottom = 500;  // the photograph's rows
  std::vector<unsigned char> pixels = page([&](int x, int y, unsigned char* p) {
    if (y >= top && y < bottom && x >= 100 && x < 700) {
      p[0] = static_cast<unsigned char>(40 + x / 5 + noise(random));
      p[1] = static_cast<unsigned char>(60 + y / 6 + noise(random));
      p[2] = static_cast<unsigned char>(90 + (x + y) / 12 + noise(random));
    } else if (y % 40 < 24) {
      strokes(x, y, p);
    }
  });
  PngChoice choice, stored;
  std::vector<unsigned char> decoded =
      writeAndDecode(dir.Sub("page.png"), pixels, kSide, kSide, &choice, &stored);
  ASSERT_FALSE(choice.Palette);
  ASSERT_EQ(decoded.size(), pixels.size());
  EXPECT_GT(choice.PaletteRows, kSide / 2);
  EXPECT_LE(choice.PaletteRows, kSide - (bottom - top));
  EXPECT_LE(maxDifference(decoded, pixels), choice.MaxError);
  int off_white = 0, photo_error = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      size_t at = static_cast<size_t>(y * kSide + x) * 3;
      auto colour = [&](const std::vector<unsigned char>& v) {
        return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16;
      };
      if (y >= top && y < bottom) {
        for (size_t c = 0; c < 3; ++c) {
          photo_error = std::max(photo_error, std::abs(decoded[at + c] - pixels[at + c]));
        }
      } else if (y < top - 40 || y >= bottom + 40) {  // rows of text away from it
        off_white += colour(pixels) == 0xffffff && colour(decoded) != 0xffffff;
      }
    }
  }
  EXPECT_LE(photo_error, 5);
  EXPECT_EQ(off_white, 0);
}

// In a child process, under a file size limit that stands in for a full disk (its signal
// ignored): exits 0 when WritePng reports the failed write.
void writePngPastASizeLimit(const std::string& path) {
  std::vector<unsigned char> pixels(300 * 300 * 3, 0x80);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<unsigned char>(i * 7919 % 251);  // incompressible enough to spill
  }
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {64, 64};  // less than any PNG
  setrlimit(RLIMIT_FSIZE, &limit);
  Error e = WritePng(path, BgrImage{pixels.data(), 300, 300, 900});
  _exit(e.Message() == "cannot write " + path + ": File too large" ? 0 : 1);
}

// Each pixel takes the nearest entry of the given palette, whose size sets the index's bits.
TEST(EncodeInPalette, NearestEntryInAsFewBitsAsThePaletteAllows) {
  testing_support::TempDir dir;
  // Four pixels: near black, near a light grey, pure red, and a pink nearer red than white.
  const std::vector<unsigned char> pixels = {10, 12, 8, 200, 190, 195, 0, 0, 255, 40, 30, 230};
  const std::vector<unsigned char> black_grey_red = {0, 0, 0, 192, 192, 192, 255, 0, 0};
  const std::vector<unsigned char> want = {0, 0, 0, 192, 192, 192, 0, 0, 255, 0, 0, 255};
  struct Case {
    size_t colors;  // the palette: black, grey, red, then as many whites as needed
    int bit_depth;
  };
  for (const Case& c : {Case{3, 2}, Case{16, 4}, Case{17, 8}}) {
    SCOPED_TRACE(c.colors);
    std::vector<unsigned char> palette = black_grey_red;
    palette.resize(c.colors * 3, 255);
    std::vector<unsigned char> png;
    ASSERT_FALSE(EncodeInPalette(BgrImage{pixels.data(), 2, 2, 6}, palette, &png));
    std::string path = dir.Sub(fmt::format("p{}.png", c.colors));
    WriteFileOrDie(path, std::string(png.begin(), png.end()));
    PngChoice stored;
    EXPECT_EQ(decodePng(path, &stored), want);
    EXPECT_TRUE(stored.Palette);
    EXPECT_EQ(stored.BitDepth, c.bit_depth);
  }
  std::vector<unsigned char> png;
  EXPECT_TRUE(EncodeInPalette(BgrImage{pixels.data(), 2, 2, 6}, {}, &png));
}

TEST(WritePng, FullDiskIsAnError) {
  testing_support::TempDir tmp;
  EXPECT_EXIT(writePngPastASizeLimit(tmp.Sub("bg1.png")), ::testing::ExitedWithCode(0), "");
}

TEST_F(RenderTest, ProgramExitStatusAndMessages) {
  fs::path pdf = dir_ / "book.pdf";
  WriteFileOrDie(pdf, makePdf(std::vector<TestPage>(2, TestPage{100, 100, 0})));
  std::string err;
  const std::string common =
      "--split-pages 1 --page-filename %03d.page --embed cifjO --bg-format "
      "png --css-filename qeb.css --hdpi 72 --vdpi 72 --debug 0 --zoom 1 "
      "--fallback 1";
  EXPECT_EQ(run(fmt::format("{} --dest-dir {} {} index.xhtml", common, (dir_ / "out").string(),
                            pdf.string()),
                &err),
            0)
      << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::exists(dir_ / "out" / "index.xhtml"));
  EXPECT_EQ(ReadFileOrEmpty(dir_ / "stdout.txt").find("Working: 2/2\n") != std::string::npos, true);

  EXPECT_EQ(run(fmt::format("{} --frobnicate 1 {} index.xhtml", common, pdf.string()), &err), 2);
  EXPECT_EQ(err.rfind("qeb35-render: unknown option --frobnicate\nusage: qeb35-render", 0), 0u)
      << err;

  WriteFileOrDie(dir_ / "bad.pdf", "%PDF-1.4\ngarbage\n");
  EXPECT_EQ(run(fmt::format("{} --dest-dir {} {} index.xhtml", common, (dir_ / "out2").string(),
                            (dir_ / "bad.pdf").string()),
                &err),
            1);
  EXPECT_NE(err.find(fmt::format("qeb35-render: cannot open PDF {}: not a readable PDF file\n",
                                 (dir_ / "bad.pdf").string())),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace render
