// Drawing within bounds: pages whose images, nesting or operators are absurd are drawn blank
// with a warning, a page that takes too long is given up, memory past the limit stops the run,
// and files are never written through a link.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/reader.h"
#include "render/out_file.h"
#include "render/page_scan.h"
#include "render/page_watch.h"
#include "render/png_out.h"
#include "render/render.h"
#include "support/pdf_builder.h"
#include "support/png_size.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_pdf::Deflate;
using testing_pdf::PdfBuilder;
using testing_support::PngSize;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFileOrDie;

std::string be32(uint32_t x) {
  return {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
          static_cast<char>(x)};
}

// A JBIG2 stream (embedded form) of one page and one generic region, both `w` x `h`.
std::string jbig2(uint32_t w, uint32_t h) {
  std::string page = be32(w) + be32(h) + be32(0) + be32(0) + std::string("\0\0\0", 3);
  std::string region = be32(w) + be32(h) + be32(0) + be32(0) + std::string(1, '\0') +
                       std::string(1, '\0') + "\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE" + "\xFF\xAC";
  return be32(0) + std::string("\x30\x00\x01", 3) + be32(static_cast<uint32_t>(page.size())) +
         page + be32(1) + std::string("\x26\x00\x01", 3) +
         be32(static_cast<uint32_t>(region.size())) + region;
}

// A JPEG 2000 codestream of one `w` x `h` tile and one grey component, its packet empty.
std::string jpx(uint32_t w, uint32_t h) {
  std::string siz = std::string("\xFF\x51\x00\x29\x00\x00", 6) + be32(w) + be32(h) + be32(0) +
                    be32(0) + be32(w) + be32(h) + be32(0) + be32(0) +
                    std::string("\x00\x01\x07\x01\x01", 5);
  return std::string("\xFF\x4F", 2) + siz +
         std::string("\xFF\x52\x00\x0C\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01", 14) +
         std::string("\xFF\x5C\x00\x04\x40\x40", 6) +
         std::string("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x01", 12) +
         std::string("\xFF\x93\x00\xFF\xD9", 5);
}

// The start of a baseline JPEG whose frame is `w` x `h` (what the size is read from).
std::string jpeg(uint16_t w, uint16_t h) {
  std::string sof = "\xFF\xC0";
  sof += std::string("\x00\x0B\x08", 3);
  sof += static_cast<char>(h >> 8);
  sof += static_cast<char>(h);
  sof += static_cast<char>(w >> 8);
  sof += static_cast<char>(w);
  sof += std::string("\x01\x01\x11\x00", 4);
  return std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8) + sof + "\xFF\xD9";
}

// Two pages: page 1 draws `content` with the image or form objects given, page 2 is plain.
// Objects 10 and up are free for the case.
std::string twoPages(const std::string& content, const std::vector<std::string>& xobjects,
                     const std::function<void(PdfBuilder&)>& add) {
  PdfBuilder pdf("%PDF-1.5\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  std::string names;
  for (size_t i = 0; i < xobjects.size(); ++i) {
    names += fmt::format("/X{} {} ", i, xobjects[i]);
  }
  pdf.Obj(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                         "/Resources << /XObject << {} >> >> >>",
                         names));
  std::string packed = Deflate(content);
  pdf.Stream(4, "/Filter /FlateDecode", packed);
  pdf.Obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>");
  pdf.Stream(6, "", "0 0 1 rg 10 10 100 100 re f");
  if (add) {
    add(pdf);
  }
  return pdf.Build(" /Root 1 0 R ");
}

class BoundedTest : public ::testing::Test {
 protected:
  RenderOptions options(const std::string& pdf_bytes) {
    WriteFileOrDie(tmp_.Sub("book.pdf"), pdf_bytes);
    RenderOptions o;
    o.PdfPath = tmp_.Sub("book.pdf");
    o.DestDir = tmp_.Sub("out");
    o.MainFile = "index.xhtml";
    o.Hdpi = o.Vdpi = 72;
    return o;
  }
  testing_support::TempDir tmp_;
};

TEST_F(BoundedTest, BombsAreDrawnBlankWithAWarningAndTheOtherPagesAsUsual) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> xobjects;
    std::function<void(PdfBuilder&)> add;
    std::string why;  // what the warning says after "page 1 is drawn blank: "
  };
  auto image = [](int id, const std::string& entries, const std::string& data) {
    return
        [=](PdfBuilder& pdf) { pdf.Stream(id, "/Type /XObject /Subtype /Image " + entries, data); };
  };
  std::string q_nest(1000000 * 2, ' ');
  for (size_t i = 0; i < q_nest.size(); i += 2) {
    q_nest[i] = 'q';
  }
  std::string fills;
  for (int i = 0; i < 1000; ++i) {
    fills += "0 0 1 1 re f\n";
  }
  std::string laughs_1;  // 1000 forms of 1000 fills each: 5 million operators
  std::string laughs_2;  // 100 of those: 500 million
  for (int i = 0; i < 1000; ++i) {
    laughs_1 += "/F0 Do\n";
  }
  for (int i = 0; i < 100; ++i) {
    laughs_2 += "/F1 Do\n";
  }
  const Case cases[] = {
      {"huge declared image",
       "q 200 0 0 200 0 0 cm /X0 Do Q",
       {"10 0 R"},
       image(10,
             "/Width 60000 /Height 60000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
             "/FlateDecode",
             Deflate(std::string(100000, '\0'))),
       "image 10 0 R of 60000 x 60000 pixels holds 3600 megapixels, over the limit of 200 a "
       "page"},
      {"JBIG2 of huge declared size",
       "q 200 0 0 200 0 0 cm /X0 Do Q",
       {"10 0 R"},
       image(10, "/Width 100000 /Height 100000 /ImageMask true /Filter /JBIG2Decode",
             jbig2(100, 100)),
       "image 10 0 R of 100000 x 100000 pixels holds 10000 megapixels"},
      {"JBIG2 whose own page is huge",
       "q 200 0 0 200 0 0 cm /X0 Do Q",
       {"10 0 R"},
       image(10, "/Width 100 /Height 100 /ImageMask true /Filter /JBIG2Decode",
             jbig2(60000, 60000)),
       "image 10 0 R of 100 x 100 pixels holds 3600 megapixels"},
      {"JPX whose own size is huge",
       "q 200 0 0 200 0 0 cm /X0 Do Q",
       {"10 0 R"},
       image(10,
             "/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
             "/JPXDecode",
             jpx(40000, 40000)),
       "image 10 0 R of 100 x 100 pixels holds 1600 megapixels"},
      {"JPEG whose frame is huge",
       "q 200 0 0 200 0 0 cm /X0 Do Q",
       {"10 0 R"},
       image(10,
             "/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
             "/DCTDecode",
             jpeg(60000, 60000)),
       "image 10 0 R of 100 x 100 pixels holds 3600 megapixels"},
      {"inline image of huge declared size",
       "q 200 0 0 200 0 0 cm BI /W 100000 /H 100000 /CS /G /BPC 8 ID \x00\x00 EI Q",
       {},
       nullptr,
       "an inline image of 100000 x 100000 pixels holds 10000 megapixels"},
      {"images that together pass the limit",
       "q 200 0 0 200 0 0 cm /X0 Do /X0 Do Q",
       {"10 0 R"},
       image(10,
             "/Width 15000 /Height 10000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
             "/FlateDecode",
             Deflate(std::string(1000, '\0'))),
       "its images come to over 200 megapixels, the limit of a page"},
      {"a million nested q", q_nest, {}, nullptr, "its graphics states nest over 20000 deep"},
      {"forms that multiply operators",
       "/X0 Do",
       {"12 0 R"},
       [&](PdfBuilder& pdf) {
         pdf.Stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", fills);
         pdf.Stream(11,
                    "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
                    "/F0 10 0 R >> >>",
                    laughs_1);
         pdf.Stream(12,
                    "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
                    "/F1 11 0 R >> >>",
                    laughs_2);
       },
       "its content runs over 50 million operators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.Sub("out"));
    std::ostringstream progress;
    Error e = RenderDocument(options(twoPages(c.content, c.xobjects, c.add)), progress);
    ASSERT_FALSE(e) << e.Message();
    std::string warning = "Warning: page 1 is drawn blank: " + c.why;
    EXPECT_NE(progress.str().find(warning), std::string::npos) << progress.str();
    EXPECT_EQ(progress.str().find("page 2 is drawn blank"), std::string::npos);
    // The blank page keeps the page's size; its fragment and the book's main file are written.
    EXPECT_EQ(PngSize(tmp_.Sub("out/bg1.png")), std::make_pair(200, 200));
    EXPECT_TRUE(fs::exists(tmp_.Sub("out/001.page")));
    EXPECT_TRUE(fs::exists(tmp_.Sub("out/index.xhtml")));
  }
}

TEST_F(BoundedTest, APageOverItsTimeIsGivenUpAndDrawnBlank) {
  // 2 million small fills: within the operator limit, and far longer than 50 ms to draw.
  std::string fills;
  for (int i = 0; i < 1000; ++i) {
    fills += fmt::format("{} {} 1 1 re f\n", i % 200, i / 5);
  }
  std::string draws;
  for (int i = 0; i < 2000; ++i) {
    draws += "/X0 Do\n";
  }
  RenderOptions o = options(twoPages(draws, {"10 0 R"}, [&](PdfBuilder& pdf) {
    pdf.Stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 200 200]", fills);
  }));
  o.PageTimeLimit = 0.05;
  o.Workers = 1;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_NE(progress.str().find("Warning: page 1 is drawn blank: drawing it took longer than "
                                "0.05 s"),
            std::string::npos)
      << progress.str();
  EXPECT_EQ(PngSize(tmp_.Sub("out/bg1.png")), std::make_pair(200, 200));
  EXPECT_TRUE(fs::exists(tmp_.Sub("out/002.page")));
  EXPECT_TRUE(fs::exists(tmp_.Sub("out/index.xhtml")));
  EXPECT_GE(ThreadsGivenUp(), 1);
}

TEST_F(BoundedTest, MemoryPastTheLimitStopsTheRunNamingThePage) {
  RenderOptions o = options(twoPages("0 0 1 rg 0 0 10 10 re f", {}, nullptr));
  o.MemoryLimit = 1;  // any process is over it
  o.Workers = 1;
  std::ostringstream progress;
  Error e = RenderDocument(o, progress);
  EXPECT_EQ(e.Message().rfind("out of memory while drawing ", 0), 0u) << e.Message();
  EXPECT_NE(e.Message().find(" MB in use, over the limit of 0 MB: stopped"), std::string::npos)
      << e.Message();
  EXPECT_FALSE(fs::exists(tmp_.Sub("out/index.xhtml")));
}

TEST_F(BoundedTest, FilesAreNeverWrittenThroughALink) {
  WriteFileOrDie(tmp_.Sub("victim.txt"), "keep me\n");
  fs::create_directories(tmp_.Sub("out"));
  for (const char* name : {"bg1.png", "001.page", "qeb.css", "index.xhtml"}) {
    fs::create_symlink(tmp_.Sub("victim.txt"), tmp_.Sub(std::string("out/") + name));
  }
  std::ostringstream progress;
  Error e = RenderDocument(options(twoPages("0 0 1 rg 0 0 10 10 re f", {}, nullptr)), progress);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("victim.txt")), "keep me\n");
  for (const char* name : {"bg1.png", "001.page", "qeb.css", "index.xhtml"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp_.Sub(std::string("out/") + name))))
        << name;
  }
  // Something else in the way (here a folder) is not removed: the write fails and says so.
  fs::create_directories(tmp_.Sub("out/dir"));
  EXPECT_EQ(WriteNewFile(tmp_.Sub("out/dir"), "x").Message(),
            fmt::format("cannot write {}: File exists", tmp_.Sub("out/dir")));
}

// Soft masks and blend modes are found wherever the page paints: in its content, in a form it
// draws and in an annotation's appearance; Normal and Compatible blend as if not at all, and a
// page with both counts as blending.
TEST_F(BoundedTest, TheLookFindsSoftMasksAndBlendModes) {
  struct Case {
    std::string state;    // the graphics state GS1
    std::string content;  // of the page; the form X1 runs "/GS1 gs"
    std::string annots;
    Compositing compositing;
  };
  const std::string group =
      "/SMask << /Type /Mask /S /Luminosity /G 7 0 R >>";  // the form draws the mask
  const Case cases[] = {
      {"/BM /Normal", "/GS1 gs 0 0 9 9 re f", "", Compositing::kNormal},
      {"/BM [/Compatible /Multiply]", "/GS1 gs 0 0 9 9 re f", "", Compositing::kNormal},
      {"/SMask /None /ca 0.5", "/GS1 gs 0 0 9 9 re f", "", Compositing::kNormal},
      {"/BM /Multiply", "/GS1 gs 0 0 9 9 re f", "", Compositing::kBlendModes},
      {"/BM [/Screen /Normal]", "/GS1 gs 0 0 9 9 re f", "", Compositing::kBlendModes},
      {group, "/GS1 gs 0 0 9 9 re f", "", Compositing::kSoftMasks},
      {group + " /BM /Multiply", "/GS1 gs 0 0 9 9 re f", "", Compositing::kBlendModes},
      {"/BM /Multiply", "0 0 9 9 re f", "", Compositing::kNormal},  // defined, never set
      {"/BM /Multiply", "/X1 Do", "", Compositing::kBlendModes},
      {group, "/X1 Do", "", Compositing::kSoftMasks},
      {"/BM /Multiply", "0 0 9 9 re f",
       "/Annots [<< /Subtype /Square /Rect [0 0 9 9] /AP << /N 6 0 R >> >>]",
       Compositing::kBlendModes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " | " + c.content + " | " + c.annots);
    PdfBuilder pdf("%PDF-1.5\n");
    pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Obj(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                           "/Resources << /ExtGState << /GS1 5 0 R >> /XObject << /X1 6 0 R >> "
                           ">> {} >>",
                           c.annots));
    pdf.Stream(4, "", c.content);
    pdf.Obj(5, "<< /Type /ExtGState " + c.state + " >>");
    pdf.Stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "/GS1 gs 0 0 9 9 re f");
    pdf.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Group << /S /Transparency >>",
               "1 g 0 0 9 9 re f");
    WriteFileOrDie(tmp_.Sub("look.pdf"), pdf.Build(" /Root 1 0 R "));
    std::unique_ptr<pdf::Reader> reader;
    Error e = pdf::Open(tmp_.Sub("look.pdf"), &reader);
    ASSERT_FALSE(e) << e.Message();
    PageScan scan(reader.get());
    bool paper_only = true;
    Compositing compositing = Compositing::kBlendModes;
    EXPECT_EQ(scan.Refusal(1, &paper_only, &compositing), "");
    EXPECT_FALSE(paper_only);
    EXPECT_EQ(compositing, c.compositing);
  }
}

// In a child process: writes past a file size limit of 1000 bytes (standing in for a full
// disk; the signal is ignored) fail, those within it do not. Exits 0 when so.
void writeUnderASizeLimit(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit r = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &r);
  Error small = WriteNewFile(path + ".small", "fits");
  Error big = WriteNewFile(path, std::string(5000, 'x'));
  _exit(!small && big.Message() == "cannot write " + path + ": File too large" ? 0 : 1);
}

TEST_F(BoundedTest, AFullDiskIsAnErrorAtEveryWrite) {
  EXPECT_EXIT(writeUnderASizeLimit(tmp_.Sub("page.png")), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace render
