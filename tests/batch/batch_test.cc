// qeb35-batch's pieces: the list, book keys, the reading of a run, records and reports.

#include "batch/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <sys/stat.h>
#include <utime.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

TEST(ParseList, KeepsPathsDropsBlankLinesAndComments) {
  // Blank lines, whitespace-only lines and lines whose first non-blank character is "#" are
  // dropped. A trailing CR is stripped, and a last line without a newline is kept.
  EXPECT_THAT(batch::parseList("a.pdf\n\n# a comment\n   # indented comment\n  \t \r\n"
                               "b c.pdf\r\n/abs/«книга» 'x'.pdf\nlast.pdf"),
              ElementsAre("a.pdf", "b c.pdf", "/abs/«книга» 'x'.pdf", "last.pdf"));
  EXPECT_THAT(batch::parseList(""), ElementsAre());
  // A name may begin with blanks or hold a "#" after its start.
  EXPECT_THAT(batch::parseList(" lead.pdf\nissue#3.pdf\n"),
              ElementsAre(" lead.pdf", "issue#3.pdf"));
}

TEST(BookKey, NamesTheBookAndSeparatesEqualNames) {
  // Two PDFs of the same name in different folders get different keys. Each key starts with the
  // name without ".pdf" and a hyphen.
  std::string a = batch::bookKey("/shelf/a/Алгебра 7.pdf");
  std::string b = batch::bookKey("/shelf/b/Алгебра 7.pdf");
  EXPECT_TRUE(a.starts_with("Алгебра 7-")) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, batch::bookKey("/shelf/a/Алгебра 7.pdf"));  // stable, so a rerun finds it
  EXPECT_EQ(batch::bookKey("/x/line\nbreak.pdf").find('\n'), std::string::npos);
  // An empty name before ".pdf" becomes "book". For "..pdf" the name is ".", so the key starts
  // "book.".
  EXPECT_TRUE(batch::bookKey("/x/.pdf").starts_with("book"));
  EXPECT_TRUE(batch::bookKey("/x/..pdf").starts_with("book."));
  // A long name is cut on a character boundary: 100 two-byte letters.
  std::string longName;
  for (int i = 0; i < 100; ++i) {
    longName += "ж";
  }
  std::string key = batch::bookKey("/x/" + longName + ".pdf");
  EXPECT_LT(key.size(), 100u);
  EXPECT_TRUE(key.starts_with("жжж"));
  // The test takes the last nine bytes as the part after the cut name. What is left must be an
  // even byte count, whole two-byte letters with none split.
  EXPECT_EQ(key.substr(0, key.size() - 9).size() % 2, 0u) << key;
}

// planBooks marks each later book whose PDF lies in a folder already used by an earlier existing
// book. shares_with holds that earlier list path, and same_file is set when it is the very same
// path. It also fills in the keys.
TEST(PlanBooks, OnlyTheFirstOfOneFolderIsConverted) {
  TempDir tmp;
  WriteFileOrDie(tmp.Sub("one/a.pdf"), "x");
  WriteFileOrDie(tmp.Sub("one/b.pdf"), "x");
  WriteFileOrDie(tmp.Sub("two/c.pdf"), "x");
  std::vector<batch::Book> books;
  for (const char* name :
       {"one/a.pdf", "two/c.pdf", "one/b.pdf", "one/a.pdf", "gone/x.pdf", "gone/y.pdf"}) {
    // The fields are list path, absolute path, key, shares_with and same_file, the last three left
    // for planBooks.
    books.push_back({name, tmp.Sub(name), "", "", false});
  }
  batch::planBooks(&books);
  EXPECT_EQ(books[0].shares_with, "");
  EXPECT_EQ(books[1].shares_with, "");
  EXPECT_EQ(books[2].shares_with, "one/a.pdf");
  EXPECT_FALSE(books[2].same_file);
  EXPECT_EQ(books[3].shares_with, "one/a.pdf");
  EXPECT_TRUE(books[3].same_file);
  // Missing files are left to qeb35, which says so itself.
  EXPECT_EQ(books[4].shares_with, "");
  EXPECT_EQ(books[5].shares_with, "");
  EXPECT_NE(books[0].key, books[2].key);
}

struct ClassifyCase {
  const char* name;
  batch::RunFacts facts;
  batch::Status status;
  const char* message_has;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.name;
}

// A nonzero exit gets the error text "exit status N". The log and errors arguments stand for what
// the run added to the book's log and error log.
batch::RunFacts Facts(int exit_status, std::string output, std::string log = "",
                      std::string errors = "") {
  batch::RunFacts f;
  f.exit_status = exit_status;
  f.exit_error = exit_status == 0 ? "" : "exit status " + std::to_string(exit_status);
  f.output = std::move(output);
  f.log_added = std::move(log);
  f.errors_added = std::move(errors);
  return f;
}

// Two log lines of a run that read the contents and began converting, the prefix that the
// converted, busy, failed and timed-out cases share.
constexpr const char* kStarted =
    "2026/01/02 10:00:00 Fri Jan  2 10:00:00 UTC 2026 INFO: Get toc data...\n"
    "2026/01/02 10:00:00 Fri Jan  2 10:00:00 UTC 2026 INFO: Start convert...\n";

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, ReadsTheRun) {
  const ClassifyCase& c = GetParam();
  batch::BookResult r = batch::classify(c.facts);
  // Compares status names rather than the enums, so a failure prints readable words.
  EXPECT_EQ(batch::statusName(r.status), batch::statusName(c.status)) << r.message;
  EXPECT_THAT(r.message, HasSubstr(c.message_has));
}

// 1800 seconds appear as "30 min" in the message. The added error line follows with only its text
// after "ERROR: ".
batch::RunFacts TimedOut() {
  batch::RunFacts f =
      Facts(-1, "", kStarted, "2026/01/02 10:00:01 Fri Jan  2 10:00:01 UTC 2026 ERROR: page 3\n");
  f.timed_out = true;
  f.timeout_seconds = 1800;
  return f;
}

// Only start_error is set; the run never produced an exit, output or log.
batch::RunFacts NotStarted() {
  batch::RunFacts f;
  f.start_error = Error("exec: \"qeb35\": executable file not found in $PATH");
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Classify,
    ::testing::Values(
        ClassifyCase{"converted", Facts(0, "Fri ... INFO: End.\n", kStarted),
                     batch::Status::kConverted, ""},
        ClassifyCase{"no_outline",
                     Facts(1,
                           "Fri Jan  2 INFO: Get toc data...\n2026/01/02 10:00:00 TOC not "
                           "found in PDF\n",
                           "... INFO: Get toc data...\n"),
                     batch::Status::kRefused, "TOC not found in PDF"},
        ClassifyCase{"not_a_pdf", Facts(1, "2026/01/02 10:00:00 Указан не PDF-файл\n"),
                     batch::Status::kRefused, "Указан не PDF-файл"},
        ClassifyCase{
            "busy",
            Facts(1, "2026/01/02 10:00:00 another conversion of this book is running\n", kStarted),
            batch::Status::kBusy, "another conversion"},
        ClassifyCase{"converter_failed",
                     Facts(1, "2026/01/02 10:00:09 exit status 1\n", kStarted,
                           "2026/01/02 10:00:09 Fri Jan  2 10:00:09 UTC 2026 ERROR: exit status "
                           "1\n2026/01/02 10:00:09 Fri Jan  2 10:00:09 UTC 2026 ERROR: Converter "
                           "output:\nError: broken page 7\n"),
                     batch::Status::kFailed, "exit status 1\nConverter output:\nError: broken"},
        ClassifyCase{"crashed", Facts(-1, "", kStarted), batch::Status::kFailed, "qeb35: "},
        ClassifyCase{"timed_out", TimedOut(), batch::Status::kFailed,
                     "timed out after 30 min: stopped\npage 3"},
        ClassifyCase{"not_started", NotStarted(), batch::Status::kFailed,
                     "qeb35 could not be started"}),
    [](const ::testing::TestParamInfo<ClassifyCase>& c) { return std::string(c.param.name); });

TEST(ResultFile, KeepsEveryFieldThroughItsText) {
  // The tab in the path must not break the tab-separated result text.
  batch::Book book{"a\tb.pdf", "/x/a\tb.pdf", "k", "", false};
  batch::BookResult r;
  r.status = batch::Status::kFailed;
  // The message's newline, tab and backslash must come back unchanged.
  r.message = "line one\nline\ttwo \\ end";
  r.pages = 12;
  r.seconds = 3.25;
  r.peak_memory_kb = 81234;
  r.book_bytes = 5000000;
  batch::BookResult back;
  ASSERT_TRUE(batch::parseResultText(batch::resultText(book, r), &back));
  EXPECT_EQ(back.status, r.status);
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.pages, 12);
  EXPECT_DOUBLE_EQ(back.seconds, 3.25);
  EXPECT_EQ(back.peak_memory_kb, 81234);
  EXPECT_EQ(back.book_bytes, 5000000);
  // Text without a status line parses as no result.
  EXPECT_FALSE(batch::parseResultText("pages\t3\n", &back));  // no status: no result
}

TEST(Plan, GivesEachTaskItsBook) {
  std::vector<batch::Book> books = {{"a.pdf", "/s/a.pdf", "a-1", "", false},
                                    {"b.pdf", "/s/b\nc.pdf", "b-2", "", false},
                                    {"d.pdf", "/s/d.pdf", "d-3", "", false}};
  // The plan lists the books at the given indexes in that order. Entry 0 is books[2] ("d-3") and
  // entry 1 is books[1], whose path holds a newline. Index 2 is past the two entries.
  std::string plan = batch::planText(books, {2, 1});
  batch::Book b;
  ASSERT_TRUE(batch::planEntry(plan, 0, &b));
  EXPECT_EQ(b.key, "d-3");
  ASSERT_TRUE(batch::planEntry(plan, 1, &b));
  EXPECT_EQ(b.abs_path, "/s/b\nc.pdf");
  EXPECT_FALSE(batch::planEntry(plan, 2, &b));
}

TEST(Report, OneRowPerBookWhateverTheNames) {
  std::vector<batch::Book> books = {{"a \"quoted\"\tname.pdf", "/a.pdf", "a", "", false},
                                    {"б.pdf", "/b.pdf", "b", "", false}};
  std::vector<batch::BookResult> results(2);
  results[0].status = batch::Status::kFailed;
  results[0].message = "first\nsecond";
  results[1].status = batch::Status::kConverted;
  results[1].pages = 3;
  results[1].seconds = 2.5;
  results[1].peak_memory_kb = 2048;
  results[1].book_bytes = 3 * 1024 * 1024;
  // In the table a tab in a name becomes a space and a newline in a message becomes " | ". A
  // failed book's numbers stay empty. 2048 KB gives "2.0" and 3 MiB gives "3.00".
  std::string tsv = batch::reportTsv(books, results);
  EXPECT_EQ(tsv,
            "path\tstatus\tpages\tseconds\tpeak_memory_mb\tbook_mb\tmessage\n"
            "a \"quoted\" name.pdf\tfailed\t\t\t\t\tfirst | second\n"
            "б.pdf\tconverted\t3\t2.5\t2.0\t3.00\t\n");
  batch::Layout layout{"/shelf"};
  // The JSON keeps the tab and newline as escapes and writes null for a failed book's pages. It
  // gives each book's log folder as the layout root, batch-logs and the key.
  std::string json = batch::reportJson(books, results, "local", layout);
  EXPECT_THAT(json, HasSubstr("{\"path\": \"a \\\"quoted\\\"\\tname.pdf\", \"status\": "
                              "\"failed\", \"message\": \"first\\nsecond\", \"pages\": null"));
  EXPECT_THAT(json, HasSubstr("\"pages\": 3, \"seconds\": 2.5, \"peak_memory_mb\": 2.0, "
                              "\"book_mb\": 3.00, \"logs\": \"/shelf/batch-logs/b\"}"));
  EXPECT_EQ(batch::summaryLine(results),
            "2 books: 1 converted, 0 skipped, 0 refused, 1 failed, 0 busy");
  // One failed book makes the status 1. Converted and skipped books alone make it 0.
  EXPECT_EQ(batch::exitStatus(results), 1);
  results[0].status = batch::Status::kSkipped;
  EXPECT_EQ(batch::exitStatus(results), 0);
}

// The book folder as qeb35 leaves it, with its files' times set relative to the PDF's.
void MakeBook(const TempDir& tmp, bool contents_page, long age_seconds) {
  // The contents_page flag chooses between a final index that holds the BookData script and one
  // that does not.
  WriteFileOrDie(tmp.Sub("export/index.xhtml"),
                 contents_page ? "<script>var BookData = {};</script>" : "<html>converter</html>");
  WriteFileOrDie(tmp.Sub("export/scripts/spinArray.js"), "var spinArray = [];");
  WriteFileOrDie(tmp.Sub("export/scripts/textbase.js"), "var textBase = [];");
  struct utimbuf pdf_time {
    1700000000, 1700000000
  };
  // The PDF must already exist; the caller writes it first. The three book files are then set
  // age_seconds after it, and a negative age makes them older.
  utime(tmp.Sub("book.pdf").c_str(), &pdf_time);
  struct utimbuf book_time {
    1700000000 + age_seconds, 1700000000 + age_seconds
  };
  for (const char* f :
       {"export/index.xhtml", "export/scripts/spinArray.js", "export/scripts/textbase.js"}) {
    utime(tmp.Sub(f).c_str(), &book_time);
  }
}

// A book is up to date only when all three files exist, the index holds the BookData script, and
// the files are newer than the PDF.
TEST(BookUpToDate, WantsTheWholeBookNewerThanThePdf) {
  struct Case {
    const char* name;
    bool contents_page;
    long age;
    const char* remove;
    bool want;
  };
  for (const Case& c : {Case{"complete", true, 10, nullptr, true},
                        Case{"older_than_pdf", true, -10, nullptr, false},
                        Case{"converter_index_only", false, 10, nullptr, false},
                        Case{"no_search_base", true, 10, "export/scripts/textbase.js", false},
                        Case{"no_reading_order", true, 10, "export/scripts/spinArray.js", false}}) {
    TempDir tmp;
    WriteFileOrDie(tmp.Sub("book.pdf"), "%PDF-1.4");
    MakeBook(tmp, c.contents_page, c.age);
    if (c.remove != nullptr) {
      unlink(tmp.Sub(c.remove).c_str());
    }
    EXPECT_EQ(batch::bookUpToDate(tmp.Sub("book.pdf")), c.want) << c.name;
  }
  TempDir none;
  // With no PDF and no book, the answer is false.
  EXPECT_FALSE(batch::bookUpToDate(none.Sub("book.pdf")));
}

}  // namespace
