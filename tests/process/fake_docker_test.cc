// Tests of the fake "docker" (tests/fake_docker), run through PosixRunner as the program would.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "process/process.h"

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A build-time path wins; otherwise QEB_BINARY_DIR names the build folder, and without it the path
// is taken relative to the current folder.
std::string fakeDocker() {
#ifdef QEB_FAKE_DOCKER
  return QEB_FAKE_DOCKER;
#else
  const char* dir = getenv("QEB_BINARY_DIR");
  return dir != nullptr ? std::string(dir) + "/fakebin/docker" : "fakebin/docker";
#endif
}

// A file that cannot be opened reads as an empty string, which the manifest test relies on when it
// checks that the arguments file was written.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
    ++n;
  }
  return n;
}

// Reads four bytes at `at` as a big-endian number, for example 00 00 00 08 as 8; each byte goes
// through unsigned char so that bytes of 0x80 and above are not sign-extended. The caller keeps
// at+4 within the string.
uint32_t u32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(
      static_cast<unsigned char>(s[at]) << 24 | static_cast<unsigned char>(s[at + 1]) << 16 |
      static_cast<unsigned char>(s[at + 2]) << 8 | static_cast<unsigned char>(s[at + 3]));
}

/// Checks the chunk structure and CRCs of a PNG and returns its width (0 when invalid).
uint32_t pngWidth(const std::string& png) {
  // The eight-byte PNG signature must come first.
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    return 0;
  }
  uint32_t width = 0;
  bool ended = false;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 bytes
  // plus its length; fewer than 12 bytes left end the walk.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = u32(png, at);
    if (at + 12 + length > png.size()) {
      return 0;
    }
    // The CRC covers the type and the data but not the length, so body starts at the type.
    std::string body = png.substr(at + 4, 4 + length);
    uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    if (crc != u32(png, at + 8 + length)) {
      return 0;
    }
    if (body.compare(0, 4, "IHDR") == 0) {
      // Width is the first four data bytes of IHDR.
      width = u32(body, 4);
    }
    // Only a file whose last chunk is IEND counts as valid; a chunk after IEND resets this.
    ended = body.compare(0, 4, "IEND") == 0;
    at += 12 + length;
  }
  return ended ? width : 0;
}

// Each test gets a fresh temporary root whose "work" folder is mounted as /pdf and whose "data"
// folder is mounted as the converter's data folder; the fake fails when data/manifest is missing,
// so SetUp writes one.
class FakeDockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs in place, so tmpl then holds the created path.
    char tmpl[] = "/tmp/qeb-fake-docker-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "data");
    writeFile(root_ / "data" / "manifest", "# converter data\n");
    writeFile(root_ / "work" / "book.pdf", "%PDF-1.4\n% no page objects\n");
  }
  void TearDown() override {
    // setenv changes the whole test process, so each knob a test may set is cleared here, or it
    // would reach later tests.
    for (const char* name :
         {"QEB_FAKE_PAGES", "QEB_FAKE_EXIT", "QEB_FAKE_EXIT_EARLY", "QEB_FAKE_ARGS_FILE",
          "QEB_FAKE_NO_INDEX", "QEB_FAKE_PAGE_BYTES", "QEB_FAKE_NO_BG"}) {
      unsetenv(name);
    }
    fs::remove_all(root_);
  }

  /// The container command of the main conversion, with extra converter options in front.
  std::vector<std::string> command(const std::vector<std::string>& extra = {},
                                   const std::string& dest = "/pdf/export") {
    // Extra options go right after pdf2htmlEX and before the fixed ones. Without extras the
    // program gets 8 arguments up to pdf2htmlEX and 24 fixed ones, 32 in all.
    std::vector<std::string> argv = {fakeDocker(),
                                     "run",
                                     "--rm",
                                     "-v",
                                     (root_ / "work").string() + ":/pdf",
                                     "-v",
                                     (root_ / "data").string() + ":/usr/local/share/pdf2htmlEX",
                                     "bwits/pdf2htmlex-alpine",
                                     "pdf2htmlEX"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> rest = {
        "--split-pages", "1",   "--page-filename", "%03d.page", "--embed",        "cifjO",
        "--dest-dir",    dest,  "--bg-format",     "png",       "--css-filename", "qeb.css",
        "--hdpi",        "200", "--vdpi",          "200",       "--debug",        "0",
        "--zoom",        "1",   "--fallback",      "1",         "book.pdf",       "index.xhtml"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
  }

  process::Result run(const std::vector<std::string>& argv) {
    process::PosixRunner runner;
    // true asks the runner to capture the program's output, which the tests compare.
    return runner.run(argv, true);
  }

  // The container's /pdf/export, reached through the work mount.
  fs::path exportDir() const { return root_ / "work" / "export"; }

  std::vector<std::string> exportNames() const {
    std::vector<std::string> names;
    if (fs::exists(exportDir())) {
      for (const auto& e : fs::directory_iterator(exportDir())) {
        names.push_back(e.path().filename().string());
      }
    }
    // Sorted so that comparisons do not depend on directory order; a missing folder gives an empty
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

TEST_F(FakeDockerTest, WritesConverterOutputOfTheRealShape) {
  setenv("QEB_FAKE_PAGES", "12", 1);
  setenv("QEB_FAKE_ARGS_FILE", (root_ / "args.txt").c_str(), 1);
  std::vector<std::string> argv = command();
  process::Result r = run(argv);
  ASSERT_FALSE(r.error) << r.error.Message() << "\n" << r.output;
  EXPECT_EQ(r.output, "Preprocessing: 12/12\nWorking: 12/12\n");

  // Background images are numbered in lowercase hexadecimal, so pages 10 to 12 give bga to bgc;
  // byte order sorts digits before letters and capitals.
  std::vector<std::string> expected = {
      "001.page", "002.page",    "003.page",          "004.page", "005.page",
      "006.page", "007.page",    "008.page",          "009.page", "010.page",
      "011.page", "012.page",    "bg1.png",           "bg2.png",  "bg3.png",
      "bg4.png",  "bg5.png",     "bg6.png",           "bg7.png",  "bg8.png",
      "bg9.png",  "bga.png",     "bgb.png",           "bgc.png",  "compatibility.min.js",
      "f1.woff",  "index.xhtml", "pdf2htmlEX.min.js", "qeb.css"};
  EXPECT_EQ(exportNames(), expected);

  // Page 10 is numbered in hexadecimal inside its fragment, its running head glued on.
  std::string page10 = readFile(exportDir() / "010.page");
  // rfind with position 0 only matches at the start, so this is a prefix test; the page id "pfa"
  // and page number "a" are 10 in hexadecimal.
  EXPECT_EQ(page10.rfind("<div id=\"pfa\" class=\"pf w0 h0\" data-page-no=\"a\"><div class=\"pc "
                         "pca w0 h0\"><img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"bga.png\"/>"
                         "<div class=\"t m0 x1 h2 y1 ff1 fs0 fc0 sc0 ls0 ws0\">10Глава",
                         0),
            0u)
      << page10.substr(0, 300);
  EXPECT_NE(page10.find("<span class=\"_ _"), std::string::npos);
  EXPECT_NE(page10.find("-</div>"), std::string::npos);  // a word broken across lines
  for (const char* h : {" h2 ", " h3 ", " h4 ", " h5 ", " h6 "}) {
    EXPECT_NE(page10.find(h), std::string::npos) << h;
  }
  EXPECT_NE(readFile(exportDir() / "012.page").find("\xee\x98"), std::string::npos)
      << "private use characters on page 12";

  std::string css = readFile(exportDir() / "qeb.css");
  for (int n = 1; n <= 6; ++n) {
    // Each height class is defined twice, and the first .h3 rule comes before the print media
    // block.
    EXPECT_EQ(countOf(css, ".h" + std::to_string(n) + "{height:"), 2u) << n;
  }
  EXPECT_LT(css.find(".h3{height:"), css.find("@media print{"));
  EXPECT_NE(css.find("@font-face{font-family:ff1;src:url('f1.woff')format(\"woff\");}"),
            std::string::npos);
  // The first and last background images must be whole PNGs, 8 pixels wide.
  EXPECT_EQ(pngWidth(readFile(exportDir() / "bg1.png")), 8u);
  EXPECT_EQ(pngWidth(readFile(exportDir() / "bgc.png")), 8u);

  // The arguments as received, one a line, closed by "--".
  std::string args;
  // Skips argv[0], the program path, which the fake does not record.
  for (size_t i = 1; i < argv.size(); ++i) {
    args += argv[i] + "\n";
  }
  EXPECT_EQ(readFile(root_ / "args.txt"), args + "--\n");
  EXPECT_EQ(argv.size() - 1, 32u);
}

TEST_F(FakeDockerTest, ManifestMissingFromTheMountedDataFolder) {
  fs::remove(root_ / "data" / "manifest");
  setenv("QEB_FAKE_ARGS_FILE", (root_ / "args.txt").c_str(), 1);
  process::Result r = run(command());
  EXPECT_EQ(r.error.Message(), "exit status 1");
  // The run fails before writing any output, yet the arguments file is still written.
  EXPECT_EQ(r.output, "Error: Cannot open the manifest file\n");
  EXPECT_TRUE(exportNames().empty());
  EXPECT_NE(readFile(root_ / "args.txt"), "");  // recorded even when the run fails
}

// Pages are counted from objects whose Type is Page, whatever the spacing or key order, while
// Pages and PageLabel are not counted; -l 1 stops after the first page, and a file with no page
// objects still yields one page.
TEST_F(FakeDockerTest, PagesAreCountedInThePdf) {
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> extra;
    size_t pages;
  };
  std::string three =
      "%PDF-1.4\n1 0 obj<</Type /Pages/Kids[2 0 R 3 0 R 4 0 R]/Count 3>>endobj\n"
      "2 0 obj<</Type/Page/Parent 1 0 R>>endobj\n"
      "3 0 obj<</Type /Page\n/Parent 1 0 R>>endobj\n"
      "4 0 obj<</Parent 1 0 R/Type\n/Page>>endobj\n"
      "5 0 obj<</Type /PageLabel>>endobj\n";
  // The environment variable is tried first, and the build-time folder only when it is unset.
  const char* src = getenv("QEB_SOURCE_DIR");
#ifdef QEB_TEST_SOURCE_DIR
  if (src == nullptr) {
    src = QEB_TEST_SOURCE_DIR;
  }
#endif
  std::string sample = src != nullptr ? readFile(fs::path(src) / "samples" / "textbook.pdf") : "";
  const Case cases[] = {
      {"plain objects", three, {}, 3},
      {"only the first page", three, {"-l", "1"}, 1},
      {"no page objects", "%PDF-1.4\n", {}, 1},
      // The sample's page objects sit in compressed object streams.
      {"sample textbook", sample, {}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a sample that could not be read gives empty contents; that case is reported as a
    // failure and the other cases still run.
    if (c.pdf.empty()) {
      ADD_FAILURE() << "samples/textbook.pdf not found (is QEB_SOURCE_DIR set?)";
      continue;
    }
    // The export folder is cleared between cases so that page files from an earlier case are not
    // counted again.
    fs::remove_all(exportDir());
    writeFile(root_ / "work" / "book.pdf", c.pdf);
    process::Result r = run(command(c.extra));
    ASSERT_FALSE(r.error) << r.error.Message() << "\n" << r.output;
    size_t page_files = 0;
    for (const std::string& name : exportNames()) {
      page_files += name.ends_with(".page") ? 1u : 0u;
    }
    EXPECT_EQ(page_files, c.pages);
  }
}

TEST_F(FakeDockerTest, PageNumbersAboveThreeDigits) {
  setenv("QEB_FAKE_PAGES", "1000", 1);
  ASSERT_FALSE(run(command()).error);
  EXPECT_TRUE(fs::exists(exportDir() / "999.page"));
  std::string last = readFile(exportDir() / "1000.page");
  // Page 1000 is 3e8 in hexadecimal, while its file name is decimal and grows past three digits.
  EXPECT_EQ(last.rfind("<div id=\"pf3e8\" class=\"pf w0 h0\" data-page-no=\"3e8\">", 0), 0u);
  EXPECT_NE(last.find("src=\"bg3e8.png\""), std::string::npos);
  EXPECT_TRUE(fs::exists(exportDir() / "bg3e8.png"));
}

// QEB_FAKE_EXIT sets the exit status. With QEB_FAKE_EXIT_EARLY the fake fails before writing
// anything; without it, it writes its output and then fails.
TEST_F(FakeDockerTest, EnvironmentKnobs) {
  setenv("QEB_FAKE_PAGES", "2", 1);
  setenv("QEB_FAKE_EXIT", "3", 1);
  setenv("QEB_FAKE_EXIT_EARLY", "1", 1);
  process::Result early = run(command());
  EXPECT_EQ(early.error.Message(), "exit status 3");
  EXPECT_TRUE(exportNames().empty());

  unsetenv("QEB_FAKE_EXIT_EARLY");
  process::Result late = run(command());
  EXPECT_EQ(late.error.Message(), "exit status 3");
  EXPECT_TRUE(fs::exists(exportDir() / "002.page"));
  EXPECT_TRUE(fs::exists(exportDir() / "index.xhtml"));

  unsetenv("QEB_FAKE_EXIT");
  // Cleared so that the index.xhtml left by the previous run does not make the absence checks
  // fail.
  fs::remove_all(exportDir());
  setenv("QEB_FAKE_NO_INDEX", "1", 1);
  setenv("QEB_FAKE_NO_BG", "1", 1);
  // A page is padded to about this size, within 1000 bytes.
  setenv("QEB_FAKE_PAGE_BYTES", "40000", 1);
  ASSERT_FALSE(run(command()).error);
  EXPECT_FALSE(fs::exists(exportDir() / "index.xhtml"));
  EXPECT_FALSE(fs::exists(exportDir() / "bg1.png"));
  std::string page = readFile(exportDir() / "001.page");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_GE(page.size(), 40000u);
  EXPECT_LT(page.size(), 41000u);
}

TEST_F(FakeDockerTest, OnlyMountedFoldersCanBeReached) {
  struct Case {
    const char* dest;
    const char* error;
  };
  // --dest-dir must lie inside a mounted folder; /pdf/../export starts with /pdf but leaves it
  // through "..", so it is refused like /tmp/export.
  const Case cases[] = {
      {"/tmp/export",
       "Error: --dest-dir /tmp/export is not inside a mounted folder; the container cannot "
       "reach it\n"},
      {"/pdf/../export",
       "Error: --dest-dir /pdf/../export is not inside a mounted folder; the container cannot "
       "reach it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    process::Result r = run(command({}, c.dest));
    EXPECT_EQ(r.error.Message(), "exit status 1");
    EXPECT_EQ(r.output, c.error);
  }
  // A folder below the mount is reachable, as the cover run's work folder is.
  ASSERT_FALSE(run(command({"-l", "1"}, "/pdf/cover")).error);
  EXPECT_TRUE(fs::exists(root_ / "work" / "cover" / "bg1.png"));
}

}  // namespace
