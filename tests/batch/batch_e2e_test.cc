// Runs the qeb35-batch program over shelves of small PDFs with the fake converter: on this
// machine, and on a one-node Slurm started by scripts/slurm-local.sh when it can start.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

// A one-page PDF without an outline: qeb35 refuses it with "TOC not found in PDF".
std::string PdfWithoutOutline() {
  testing_pdf::PdfBuilder pdf("%PDF-1.4\n");
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  // The string passed to Build becomes the trailer's entries.
  return pdf.Build(" /Root 1 0 R ");
}

std::string BookPdf() {
  // QEB_SOURCE is a macro naming the source tree. A missing file reads as empty, which MakeShelf
  // asserts against.
  return ReadFileOrEmpty(std::string(QEB_SOURCE) + "/tests/testdata/pdf/book.pdf");
}

struct Outcome {
  // The status stays -1 when the program could not be started.
  int status = -1;
  std::string output;
};

/// The rows of batch-report.tsv by path: status, then the message.
std::map<std::string, std::pair<std::string, std::string>> ReportRows(const std::string& tsv) {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  // When the text has no newline at all, the loop below never runs and the map stays empty.
  std::size_t at = tsv.find('\n');  // past the header
  // The `at + 1 < size` check stops at a final newline, so no empty last line is read.
  while (at != std::string::npos && at + 1 < tsv.size()) {
    std::size_t end = tsv.find('\n', at + 1);
    // For a last line without a newline, end is npos; the length then underflows to a huge value
    // and substr takes the rest of the text.
    std::string line = tsv.substr(at + 1, end - at - 1);
    at = end;
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) {
        break;
      }
      from = tab + 1;
    }
    // Only rows of exactly seven fields are kept, keyed by path, with field 1 (status) and field 6
    // (message). For example, "b.pdf\tconverted\t3\t2.5\t2.0\t3.00\t" splits into seven fields
    // with an empty message.
    if (fields.size() == 7) {
      rows[fields[0]] = {fields[1], fields[6]};
    }
  }
  return rows;
}

class Batch : public ::testing::Test {
 protected:
  // HOME points to a fresh folder that holds the minimal data folder. The fake converter's folder
  // goes first on PATH, so it is found before any real one. QEB_CONVERTER is cleared so a value
  // from the outer environment does not reach the runs.
  void SetUp() override {
    old_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    old_home_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", tmp_.Sub("home").c_str(), 1);
    testing_support::WriteMinimalDataFolder(tmp_.Sub("home"));
    setenv("PATH", (std::string(QEB_FAKEBIN_DIR) + ":" + old_path_).c_str(), 1);
    unsetenv("QEB_CONVERTER");
  }
  // Restores PATH and HOME and clears the fake converter's fail and hang switches that tests set.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
    unsetenv("QEB_FAKE_FAIL_ON");
    unsetenv("QEB_FAKE_HANG_ON");
  }

  /// Runs qeb35-batch with `args`; stopped (and failed) after `limit_s` seconds.
  Outcome RunBatch(std::vector<std::string> args, int limit_s = 60) {
    // The program's path goes first as argv[0]. All of its output is gathered in batch.out and
    // read back after it ends.
    args.insert(args.begin(), QEB35_BATCH_BIN);
    process::StartOptions options;
    options.output_path = tmp_.Sub("batch.out");
    process::Child child;
    Outcome run;
    if (Error err = process::Start(args, options, &child)) {
      ADD_FAILURE() << err.Message();
      return run;
    }
    process::Exit exit;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    // Polls every 20 ms. Past the deadline the child is stopped with stop(1000), and the exit that
    // stop returns supplies the status.
    while (!child.poll(&exit)) {
      if (std::chrono::steady_clock::now() > deadline) {
        exit = child.stop(1000);
        ADD_FAILURE() << "qeb35-batch still running after " << limit_s << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = exit.exit_status;
    run.output = ReadFileOrEmpty(tmp_.Sub("batch.out"));
    return run;
  }

  /// A shelf of books under shelf/ and its list shelf/books.txt.
  void MakeShelf() {
    std::string book = BookPdf();
    ASSERT_FALSE(book.empty());
    // The names hold non-ASCII letters, spaces, quotes, an apostrophe and an ampersand. Paths must
    // pass to the converter and into the report unchanged.
    WriteFileOrDie(tmp_.Sub("shelf/good/Учебник 7.pdf"), book);
    // second.pdf lies in the same folder as the first book, so the batch refuses it.
    WriteFileOrDie(tmp_.Sub("shelf/good/second.pdf"), book);
    WriteFileOrDie(tmp_.Sub("shelf/it's \"quoted\" & blank/book.pdf"), book);
    WriteFileOrDie(tmp_.Sub("shelf/nooutline/plain.pdf"), PdfWithoutOutline());
    WriteFileOrDie(tmp_.Sub("shelf/broken/broken.pdf"), "this is not a PDF\n");
    WriteFileOrDie(tmp_.Sub("shelf/failing/fail-me.pdf"), book);
    WriteFileOrDie(tmp_.Sub("shelf/hanging/hang-me.pdf"), book);
    WriteFileOrDie(tmp_.Sub("shelf/notes.txt"), "not a book\n");
    // Nine real entries, among comments, a blank line, a CRLF ending and an indented comment. They
    // cover a non-PDF and an absolute path to a file that does not exist.
    WriteFileOrDie(tmp_.Sub("shelf/books.txt"),
                   "# the spring catalogue\n"
                   "good/Учебник 7.pdf\n"
                   "\n"
                   "it's \"quoted\" & blank/book.pdf\r\n"
                   "   # set aside\n"
                   "nooutline/plain.pdf\n"
                   "broken/broken.pdf\n"
                   "failing/fail-me.pdf\n"
                   "hanging/hang-me.pdf\n"
                   "good/second.pdf\n"
                   "notes.txt\n" +
                       tmp_.Sub("shelf/missing.pdf") + "\n");
  }

  std::map<std::string, std::pair<std::string, std::string>> Report() {
    return ReportRows(ReadFileOrEmpty(tmp_.Sub("shelf/batch-report.tsv")));
  }

  TempDir tmp_;
  std::string old_path_, old_home_;
};

TEST_F(Batch, LocalEngineReportsEveryBookAndARerunConvertsOnlyWhatIsLeft) {
  MakeShelf();
  setenv("QEB_FAKE_FAIL_ON", "fail-me", 1);
  setenv("QEB_FAKE_HANG_ON", "hang-me", 1);
  // A two-second timeout makes the hanging book fail fast, and two jobs run books side by side.
  Outcome run = RunBatch({"--jobs", "2", "--timeout", "2s", tmp_.Sub("shelf/books.txt")});
  // Exit status 1 because some books were refused or failed.
  EXPECT_EQ(run.status, 1) << run.output;
  auto rows = Report();
  // Nine list entries give nine rows; comments and blank lines give none.
  ASSERT_EQ(rows.size(), 9u) << run.output;
  struct Want {
    std::string path, status, message;
  };
  for (const Want& w : {
           Want{"good/Учебник 7.pdf", "converted", ""},
           Want{"it's \"quoted\" & blank/book.pdf", "converted", ""},
           Want{"nooutline/plain.pdf", "refused", "TOC not found in PDF"},
           Want{"broken/broken.pdf", "refused", ""},
           Want{"failing/fail-me.pdf", "failed", "the converter met a broken page"},
           Want{"hanging/hang-me.pdf", "failed", "timed out after 2 s: stopped"},
           Want{"good/second.pdf", "refused", "put each PDF in a folder of its own"},
           Want{"notes.txt", "refused", "Указан не PDF-файл"},
           Want{tmp_.Sub("shelf/missing.pdf"), "refused", "Ошибка получения информации о пути"},
       }) {
    EXPECT_EQ(rows[w.path].first, w.status) << w.path << ": " << rows[w.path].second;
    EXPECT_THAT(rows[w.path].second, HasSubstr(w.message)) << w.path;
  }
  // The counts add up to the nine rows: 2 + 0 + 5 + 2 + 0.
  EXPECT_THAT(run.output,
              HasSubstr("9 books: 2 converted, 0 skipped, 5 refused, 2 failed, 0 busy"));
  EXPECT_TRUE(Exists(tmp_.Sub("shelf/good/export/index.xhtml")));
  EXPECT_TRUE(Exists(tmp_.Sub("shelf/batch-report.json")));
  // Each book logs in its own folder; nothing lands where the list lies.
  EXPECT_FALSE(Exists(tmp_.Sub("shelf/convert.log")));
  std::string report = ReadFileOrEmpty(tmp_.Sub("shelf/batch-report.json"));
  EXPECT_THAT(report, HasSubstr("\"peak_memory_mb\": "));

  // Converted books are skipped; the failed ones run again and now convert.
  unsetenv("QEB_FAKE_FAIL_ON");
  unsetenv("QEB_FAKE_HANG_ON");
  // The index's modification time is kept to show that a skipped book is not rewritten.
  struct stat before;
  ASSERT_EQ(stat(tmp_.Sub("shelf/good/export/index.xhtml").c_str(), &before), 0);
  run = RunBatch({"--jobs", "2", tmp_.Sub("shelf/books.txt")});
  // The refusals still count against the run, so its status stays 1.
  EXPECT_EQ(run.status, 1) << run.output;  // the refused ones stay refused
  rows = Report();
  EXPECT_EQ(rows["good/Учебник 7.pdf"].first, "skipped");
  EXPECT_EQ(rows["it's \"quoted\" & blank/book.pdf"].first, "skipped");
  EXPECT_EQ(rows["failing/fail-me.pdf"].first, "converted");
  EXPECT_EQ(rows["hanging/hang-me.pdf"].first, "converted");
  EXPECT_EQ(rows["nooutline/plain.pdf"].first, "refused");
  EXPECT_THAT(rows["nooutline/plain.pdf"].second, HasSubstr("TOC not found in PDF"));
  // A refused PDF that has not changed is not run again: its log has the first run alone.
  std::string plain_log;
  // batch-logs holds one folder per book, named by its key, which begins with the PDF's name
  // without ".pdf" and a hyphen. For plain.pdf that gives a name starting "plain-".
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.Sub("shelf/batch-logs"))) {
    if (entry.path().filename().string().starts_with("plain-")) {
      plain_log = ReadFileOrEmpty(entry.path().string() + "/convert.log");
    }
  }
  // find equal to rfind means the marker occurs at most once; together with the next check,
  // exactly once.
  EXPECT_EQ(plain_log.find("Get toc data"), plain_log.rfind("Get toc data")) << plain_log;
  EXPECT_NE(plain_log.find("Get toc data"), std::string::npos);
  struct stat after;
  ASSERT_EQ(stat(tmp_.Sub("shelf/good/export/index.xhtml").c_str(), &after), 0);
  // Both nanoseconds and seconds must match, since a rewrite within the same second would change
  // only the first.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Given a folder, the batch converts every PDF below it at any depth, and other files such as
// readme.txt get no row. The exclusive flock held on export.lock beside two.pdf makes that book
// busy.
TEST_F(Batch, AFolderIsAListOfItsPdfsAndABookInConversionIsBusy) {
  std::string book = BookPdf();
  WriteFileOrDie(tmp_.Sub("shelf/a/one.pdf"), book);
  WriteFileOrDie(tmp_.Sub("shelf/b/c/two.pdf"), book);
  WriteFileOrDie(tmp_.Sub("shelf/b/readme.txt"), "x");
  // Another conversion holds the lock of two.pdf's book.
  int fd = open(tmp_.Sub("shelf/b/c/export.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Outcome run = RunBatch({"--jobs", "1", tmp_.Sub("shelf")});
  // The lock is held for the whole first run and released only after it.
  close(fd);
  EXPECT_EQ(run.status, 1) << run.output;
  auto rows = Report();
  ASSERT_EQ(rows.size(), 2u) << run.output;
  EXPECT_EQ(rows[tmp_.Sub("shelf/a/one.pdf")].first, "converted");
  EXPECT_EQ(rows[tmp_.Sub("shelf/b/c/two.pdf")].first, "busy");
  // The busy book gets no export folder at all.
  EXPECT_FALSE(Exists(tmp_.Sub("shelf/b/c/export")));
  // Free again: it converts, the other is skipped, and all is well.
  run = RunBatch({tmp_.Sub("shelf")});
  // Exit status 0 once every book is converted or skipped.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("2 books: 1 converted, 1 skipped, 0 refused, 0 failed, 0 busy"));
}

TEST_F(Batch, BadArgumentsAndAMissingListStopBeforeAnyBook) {
  // Exit status 2 for bad arguments: no list, zero jobs, an unknown engine or a timeout that is
  // not a duration.
  EXPECT_EQ(RunBatch({}).status, 2);
  EXPECT_EQ(RunBatch({"--jobs", "0", "x"}).status, 2);
  EXPECT_EQ(RunBatch({"--engine", "cloud", "x"}).status, 2);
  EXPECT_EQ(RunBatch({"--timeout", "soon", "x"}).status, 2);
  // A list that cannot be read is exit status 1, with the system's message in the output.
  Outcome run = RunBatch({tmp_.Sub("no-such-list.txt")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("no-such-list.txt: No such file or directory"));
}

/// A one-node Slurm for the test, in a folder of its own, stopped at the end.
class SlurmBatch : public Batch {
 protected:
  // The Slurm folder, port and configuration are set before the start script runs. If it fails,
  // the test is skipped, and TearDown then does not run the stop script.
  void SetUp() override {
    Batch::SetUp();
    setenv("QEB_SLURM_DIR", tmp_.Sub("slurm").c_str(), 1);
    setenv("QEB_SLURM_PORT", "6917", 1);
    setenv("SLURM_CONF", tmp_.Sub("slurm/slurm.conf").c_str(), 1);
    Outcome start = Script("start");
    started_ = start.status == 0;
    if (!started_) {
      GTEST_SKIP() << "Slurm could not start here: " << start.output;
    }
  }
  void TearDown() override {
    // Stops the cluster only when it started, then clears its variables before the base TearDown
    // restores PATH and HOME.
    if (started_) {
      (void)Script("stop");
    }
    unsetenv("QEB_SLURM_DIR");
    unsetenv("QEB_SLURM_PORT");
    unsetenv("SLURM_CONF");
    Batch::TearDown();
  }
  Outcome Script(const char* what) {
    process::PosixRunner runner;
    // Runs scripts/slurm-local.sh with "start" or "stop" and returns its exit status and output.
    process::Result r =
        runner.run({std::string(QEB_SOURCE) + "/scripts/slurm-local.sh", what}, true);
    return {r.exit_status, r.output};
  }
  bool started_ = false;
};

TEST_F(SlurmBatch, AJobArrayConvertsTheListAndStatusReadsItLater) {
  std::string book = BookPdf();
  WriteFileOrDie(tmp_.Sub("shelf/good/book one.pdf"), book);
  WriteFileOrDie(tmp_.Sub("shelf/failing/fail-me.pdf"), book);
  WriteFileOrDie(tmp_.Sub("shelf/nooutline/plain.pdf"), PdfWithoutOutline());
  WriteFileOrDie(tmp_.Sub("shelf/books.txt"),
                 "good/book one.pdf\nfailing/fail-me.pdf\nnooutline/plain.pdf\n");
  setenv("QEB_FAKE_FAIL_ON", "fail-me", 1);
  // The limit here is 90 seconds rather than the default 60.
  Outcome run = RunBatch({"--engine", "slurm", "--jobs", "2", tmp_.Sub("shelf/books.txt")}, 90);
  EXPECT_EQ(run.status, 1) << run.output;
  auto rows = Report();
  EXPECT_EQ(rows["good/book one.pdf"].first, "converted") << run.output;
  EXPECT_EQ(rows["failing/fail-me.pdf"].first, "failed");
  EXPECT_THAT(rows["failing/fail-me.pdf"].second, HasSubstr("broken page"));
  EXPECT_EQ(rows["nooutline/plain.pdf"].first, "refused");
  EXPECT_THAT(rows["nooutline/plain.pdf"].second, HasSubstr("TOC not found in PDF"));
  EXPECT_TRUE(Exists(tmp_.Sub("shelf/good/export/index.xhtml")));

  // Without waiting: submitted at once, read later by --status.
  unsetenv("QEB_FAKE_FAIL_ON");
  // With --no-wait the program returns after submitting. Only fail-me is left to convert, hence "1
  // book".
  run = RunBatch({"--engine", "slurm", "--no-wait", tmp_.Sub("shelf/books.txt")});
  EXPECT_THAT(run.output, HasSubstr("submitted 1 book as Slurm job"));
  Outcome status;
  // Asks --status every half second until its output no longer says "pending" or 60 seconds pass.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status = RunBatch({"--status", tmp_.Sub("shelf/books.txt")});
  } while (status.output.find("pending") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  rows = Report();
  EXPECT_EQ(rows["good/book one.pdf"].first, "skipped") << status.output;
  EXPECT_EQ(rows["failing/fail-me.pdf"].first, "converted") << status.output;
  EXPECT_EQ(rows["nooutline/plain.pdf"].first, "refused");
  // "[1/3]" is the first list entry, the book converted by the earlier run.
  EXPECT_THAT(status.output, StartsWith("[1/3] skipped"));
}

}  // namespace
