// Tests for the run log: formats, files, console echo and the collected text.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using testing_support::ReadFileOrEmpty;
using testing_support::ScopedChdir;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// Checks the App log writers logInfo, logError and logDebug. Each line is echoed to the console
// stream when Verbose, appended to convert.log, convert.error.log or convert.debug.log in the
// current folder, and added to the text qebLogs returns. The file form puts a "YYYY/MM/DD
// HH:MM:SS" stamp before the console form. The fixture fixes TZ and reads the clock from now_, so
// every timestamp is exact. TearDown sets TZ back or unsets it, and tzset follows each change so
// local time picks it up.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    old_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    // In the POSIX form "MSK-3" the zone is three hours east of UTC.
    setenv("TZ", "MSK-3", 1);
    tzset();
    chdir_ = std::make_unique<ScopedChdir>(tmp_.path());
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string old_tz_;
  bool had_tz_ = false;
  TempDir tmp_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::ostringstream console_;
  std::time_t now_ = 1614928272;  // 2021-03-05 07:11:12 UTC, 10:11:12 in Moscow
  // The clock lambda reads now_ through this, so a test can move time forward between lines.
  App app_{World{[this] { return now_; }, &console_}};
};

TEST_F(LogTest, ConsoleAndFileForms) {
  app_.logInfo("Get toc data...");
  // The console form is a ctime-style date with the zone name, then the level and the text.
  EXPECT_EQ(console_.str(), "Fri Mar  5 10:11:12 MSK 2021 INFO: Get toc data...\n");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("convert.log")),
            "2021/03/05 10:11:12 Fri Mar  5 10:11:12 MSK 2021 INFO: Get toc data...\n");
  // qebLogs collects exactly what the console got.
  EXPECT_EQ(app_.qebLogs(), console_.str());
}

TEST_F(LogTest, ControlCharactersFromAFileAreWrittenEscaped) {
  app_.logError("malformed hex string '\x1b' '[' 2J\x07\x1b]0;x", "line\nbreak\tkept");
  const char* want =
      " ERROR: malformed hex string '\\x1b' '[' 2J\\x07\\x1b]0;x line\nbreak\tkept\n";
  EXPECT_NE(console_.str().find(want), std::string::npos) << console_.str();
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("convert.error.log")).find(want), std::string::npos);
}

TEST(EscapeControls, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Valid UTF-8 Cyrillic passes through. Newline, CR, tab, DEL and C0 bytes are escaped. A C1
  // control is escaped as its two UTF-8 bytes, and invalid or cut sequences are escaped byte by
  // byte.
  const Case cases[] = {
      {"plain, кириллица", "plain, кириллица"},
      {"bo\nok.pdf", "bo\\nok.pdf"},
      {"a\rb\tc\x7f\x01", "a\\rb\\tc\\x7f\\x01"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // C1 control as UTF-8
      {"\xff\xc0\xaf", "\\xff\\xc0\\xaf"},
      {"cut \xd0", "cut \\xd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapeControls(c.in), c.out);
  }
  // With the second argument true, newline and tab are kept and other controls are still escaped.
  EXPECT_EQ(escapeControls("a\nb\tc\x1b", true), "a\nb\tc\\x1b");
}

TEST_F(LogTest, LevelsGoToTheirOwnFilesAndPartsAreJoined) {
  // The parts are joined with single spaces.
  app_.logInfo("Process page", "001.page", "...");
  // Ten days on gives the 15th, which shows the console form pads a one-digit day to "Mar  5".
  now_ += 86400 * 10;  // a two-digit day
  app_.logError("PDF", "book.pdf", "is not exported.");
  // With no parts the line ends at "DEBUG:" with no trailing space.
  app_.logDebug();
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("convert.log")),
            "2021/03/05 10:11:12 Fri Mar  5 10:11:12 MSK 2021 INFO: Process page 001.page ...\n");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("convert.error.log")),
            "2021/03/15 10:11:12 Mon Mar 15 10:11:12 MSK 2021 ERROR: PDF book.pdf is not "
            "exported.\n");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("convert.debug.log")),
            "2021/03/15 10:11:12 Mon Mar 15 10:11:12 MSK 2021 DEBUG:\n");
}

TEST_F(LogTest, TrailingNewlineIsNotDoubledInTheFile) {
  app_.logDebug("converter output\n");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("convert.debug.log")),
            "2021/03/05 10:11:12 Fri Mar  5 10:11:12 MSK 2021 DEBUG: converter output\n");
  // The file gets one newline, while the console and the collected text get the message's own
  // newline plus one more.
  EXPECT_EQ(console_.str(), "Fri Mar  5 10:11:12 MSK 2021 DEBUG: converter output\n\n");
  EXPECT_EQ(app_.qebLogs(), console_.str());
}

TEST_F(LogTest, QuietRunStillWritesFilesAndCollects) {
  app_.Verbose = false;
  app_.logInfo("Start convert...");
  app_.logInfo("End.");
  EXPECT_EQ(console_.str(), "");
  EXPECT_EQ(app_.qebLogs(),
            "Fri Mar  5 10:11:12 MSK 2021 INFO: Start convert...\n"
            "Fri Mar  5 10:11:12 MSK 2021 INFO: End.\n");
  // Exactly two lines are collected, one for each call.
  EXPECT_EQ(std::count(app_.qebLogs().begin(), app_.qebLogs().end(), '\n'), 2);
  EXPECT_NE(ReadFileOrEmpty(tmp_.Sub("convert.log")).find("INFO: End.\n"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogFolderLosesOnlyTheFileLine) {
  ASSERT_EQ(mkdir(tmp_.Sub("convert.log").c_str(), 0755), 0);  // a folder in the file's place
  app_.logInfo("still here");
  // The file line is lost because a folder sits in its place, but the console echo and the
  // collected text remain.
  EXPECT_EQ(console_.str(), "Fri Mar  5 10:11:12 MSK 2021 INFO: still here\n");
  EXPECT_EQ(app_.qebLogs(), console_.str());
}

// The log lives in the working folder, which others may share: a link put in a log file's place
// is not written through.
TEST_F(LogTest, ALinkInTheLogFilesPlaceIsNotFollowed) {
  WriteFileOrDie(tmp_.Sub("settings"), "secret");
  ASSERT_EQ(symlink(tmp_.Sub("settings").c_str(), tmp_.Sub("convert.log").c_str()), 0);
  app_.logInfo("still here");
  // The linked file keeps its content, and the console and collected text are still written.
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("settings")), "secret");
  EXPECT_EQ(app_.qebLogs(), console_.str());
}

TEST_F(LogTest, AppendsToEarlierRuns) {
  app_.logInfo("one");
  App second(World{[this] { return now_; }, &console_});
  // A second App with the same folder appends to convert.log rather than truncating it.
  second.logInfo("two");
  std::string text = ReadFileOrEmpty(tmp_.Sub("convert.log"));
  EXPECT_NE(text.find("INFO: one\n"), std::string::npos);
  EXPECT_NE(text.find("INFO: two\n"), std::string::npos);
}

}  // namespace
}  // namespace app
