// Tests for the file operations and the name and number helpers.

#include "app/files.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// Checks the name, number and path helpers of app/files.h, the link-aware openedPath and
// App::fileRead. Most tests are plain tables. OpenedPathFollowsLinksBeforeDotDot builds a real
// tree with links under a resolved temp path and runs from inside it. AppFilesTest runs an App
// with a fixed clock and a string console inside a temp folder, so log files land there.
TEST(FileNameWithoutExtension, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"001.page", "001"},          {"a.b.c", "a.b"}, {"noext", "noext"}, {".hidden", ""},
               {"dir.x/file", "dir.x/file"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fileNameWithoutExtension(c.in), c.out);
  }
}

TEST(SortName, KeyLayout) {
  // The digit run becomes 8 big-endian bytes holding the number plus one. So 12 is stored as 13
  // (0x0d), and a name with no number gets 8 zero bytes, which sort before 0.
  EXPECT_EQ(sortName("page12.xhtml"),
            std::string("page") + std::string("\0\0\0\0\0\0\0\x0d", 8) + ".xhtml");
  EXPECT_EQ(sortName("page.xhtml"), std::string("page") + std::string(8, '\0') + ".xhtml");
  // The largest 64-bit value plus one wraps to zero; a longer number counts as none.
  EXPECT_EQ(sortName("p18446744073709551615"), std::string("p") + std::string(8, '\0'));
  EXPECT_EQ(sortName("p18446744073709551616"), std::string("p") + std::string(8, '\0'));
  // The key holds the value, not the digits, so leading zeros give the same key.
  EXPECT_EQ(sortName("page7.xhtml"), sortName("page007.xhtml"));
}

TEST(SortName, NaturalOrder) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"page2.xhtml", "page10.xhtml"},
               {"page.xhtml", "page0.xhtml"},
               {"page0.xhtml", "page1.xhtml"},
               {"page255.xhtml", "page256.xhtml"},  // a byte above 0x7f must compare unsigned
               {"page9.xhtml", "page99999999999.xhtml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_LT(sortName(c.before), sortName(c.after));
  }
}

TEST(Rounding, RoundAndToFixed) {
  // Halves round away from zero, and -0.0 gives 0.
  EXPECT_EQ(round(0.5), 1);
  EXPECT_EQ(round(-0.5), -1);
  EXPECT_EQ(round(-0.0), 0);
  EXPECT_EQ(round(2.4999), 2);
  struct Case {
    double num;
    int precision;
    double want;
  } cases[] = {{2.675, 2, 2.68},     {-1.5, 0, -2},       {0.5, 0, 1},        {1.005, 2, 1.0},
               {595.276, 2, 595.28}, {841.89, 2, 841.89}, {613.28, 2, 613.28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    // Results are compared with exact double equality, so toFixed must return the same double as
    // each literal.
    EXPECT_EQ(toFixed(c.num, c.precision), c.want);
  }
}

TEST(Paths, CleanDirBaseJoin) {
  // ".." and "." are resolved in the text, "//" collapses and a trailing '/' is dropped. ".."
  // above the root stays at "/", and a leading ".." in a relative path is kept.
  EXPECT_EQ(cleanPath("/home/u/work/../b/./book.pdf"), "/home/u/b/book.pdf");
  EXPECT_EQ(cleanPath("a//b/"), "a/b");
  EXPECT_EQ(cleanPath("/.."), "/");
  EXPECT_EQ(cleanPath("../x"), "../x");
  EXPECT_EQ(dirName("/home/u/work/book.pdf"), "/home/u/work");
  EXPECT_EQ(dirName("/book.pdf"), "/");
  EXPECT_EQ(baseName("../b/book.pdf"), "book.pdf");
  // Joining onto "./" drops it, leaving a bare name.
  EXPECT_EQ(joinPath("./", "convert.log"), "convert.log");
}

// A link before ".." leads the system into another folder than the text names; the book must
// be made beside the PDF the system opens.
TEST(Paths, OpenedPathFollowsLinksBeforeDotDot) {
  TempDir tmp;
  char real_tmp[PATH_MAX];
  // The temp path is resolved first so the expected paths match what openedPath produces from the
  // real folders.
  ASSERT_NE(realpath(tmp.path().c_str(), real_tmp), nullptr);
  std::string root = real_tmp;
  WriteFileOrDie(root + "/work/book.pdf", "work");
  WriteFileOrDie(root + "/other/deep/x", "");
  WriteFileOrDie(root + "/other/book.pdf", "other");
  ASSERT_EQ(symlink((root + "/other/deep").c_str(), (root + "/work/lnk").c_str()), 0);
  ASSERT_EQ(symlink((root + "/other/book.pdf").c_str(), (root + "/work/alias.pdf").c_str()), 0);
  ScopedChdir cd(root + "/work");
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"lnk/../book.pdf", root + "/other/book.pdf"},
      {"book.pdf", root + "/work/book.pdf"},
      {"./sub/../book.pdf", root + "/work/book.pdf"},  // "sub" does not exist: text form kept
      {"alias.pdf", root + "/work/alias.pdf"},         // a linked PDF keeps the folder of its link
      {"lnk/x", root + "/work/lnk/x"},  // a link with no ".." after it: text form kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got;
    // openedPath reports failure through its returned Error and writes the path into got.
    ASSERT_FALSE(openedPath(c.path, &got));
    EXPECT_EQ(got, c.want);
  }
}

class AppFilesTest : public ::testing::Test {
 protected:
  // Moving into the temp folder puts convert.error.log there.
  void SetUp() override { chdir_ = std::make_unique<ScopedChdir>(tmp_.path()); }
  TempDir tmp_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::ostringstream console_;
  App app_{World{[] { return std::time_t{1614928272}; }, &console_}};
};

TEST_F(AppFilesTest, FileReadLogsAndGivesEmptyText) {
  WriteFileOrDie(tmp_.Sub("f.txt"), "content");
  EXPECT_EQ(app_.fileRead(tmp_.Sub("f.txt")), "content");
  EXPECT_EQ(app_.fileRead(tmp_.Sub("nope.txt")), "");
  // A missing file gives empty text and one ERROR line holding the open failure and the system's
  // reason.
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("convert.error.log"))
                .find(" ERROR: open " + tmp_.Sub("nope.txt") + ": No such file or directory"),
            std::string::npos);
}

}  // namespace
}  // namespace app
