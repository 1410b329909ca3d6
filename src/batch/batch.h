#pragma once

// qeb35-batch: a list of PDFs converted by running qeb35 on each, on this machine or as a Slurm
// job array, with a report of every book.
//
// Each book runs in a working folder of its own, "batch-logs/<key>" beside the list, so that
// qeb35's log files of different books never mix; the book itself lands where qeb35 puts it,
// in "export" beside the PDF. The outcome of each book is kept in that folder ("result"), by
// whoever ran it: this process or a Slurm array task. The report is made from those files.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace batch {

/// How a book ended.
enum class Status {
  kConverted,  ///< qeb35 made the book
  kSkipped,    ///< its book folder was complete and newer than the PDF
  kRefused,    ///< qeb35 (or the batch) refused it before converting: the message says why
  kFailed,     ///< the conversion started and failed, or timed out
  kBusy,       ///< another conversion of the same book was running
  kPending,    ///< not finished yet (a Slurm task still queued or running)
};
std::string_view statusName(Status s);
bool parseStatus(std::string_view name, Status* out);

/// One book of the list.
struct Book {
  std::string path;         ///< as listed, or as found under the folder
  std::string abs_path;     ///< absolute and cleaned
  std::string key;          ///< its working folder's name under batch-logs
  std::string shares_with;  ///< an earlier book with the same book folder; empty when none
  bool same_file = false;   ///< with shares_with: the very same path listed again
};

/// What is known of a book's run. Negative numbers are unknown.
struct BookResult {
  Status status = Status::kPending;
  std::string message;  ///< why it was refused or failed; empty when converted
  std::int64_t pages = -1;
  double seconds = -1;
  long peak_memory_kb = -1;
  std::int64_t book_bytes = -1;
  std::string pdf_stamp;  ///< the PDF's size and time when it was run; empty when unknown
};

/// The batch's folders and files, all beside the list (inside it when the list is a folder).
struct Layout {
  std::string dir;  ///< where the report and batch-logs go

  std::string logs() const;                        ///< dir/batch-logs
  std::string bookDir(const Book& book) const;     ///< batch-logs/<key>
  std::string resultFile(const Book& book) const;  ///< batch-logs/<key>/result
  std::string reportJson() const;                  ///< dir/batch-report.json
  std::string reportTsv() const;                   ///< dir/batch-report.tsv
};

// --- The list (list.cc) ---

/// The PDF paths of a list's text: one a line; blank lines and lines starting with "#" (after
/// leading blanks) are left out; a trailing carriage return is dropped; other blanks are kept,
/// since they may belong to a name.
std::vector<std::string> parseList(std::string_view text);

/// The books of `list`: a list file (relative paths count from its folder) or a folder (every
/// file ending in ".pdf" under it, in name order, links to folders not followed). Fills
/// `layout` for it. Fails when the list cannot be read.
Error ReadBooks(const std::string& list, std::vector<Book>* books, Layout* layout);

/// Names the books' working folders and marks the books that would share a book folder with an
/// earlier one: qeb35 empties "export" for each book, so only the first of them is converted.
void planBooks(std::vector<Book>* books);

/// The working folder name of the PDF `abs_path`: its name without ".pdf" (control characters
/// and overlong tails cut) and a hash of the whole path, so two books never share one.
std::string bookKey(std::string_view abs_path);

// --- One book (book.cc) ---

/// Whether the book folder beside `abs_pdf` is complete (the contents page that qeb35 writes
/// last, the reading order and the search base) and newer than the PDF.
bool bookUpToDate(const std::string& abs_pdf);
/// The size and modification time of the file at `path`, as text; empty when it is missing.
std::string fileStamp(const std::string& path);
/// Whether another process holds the book's lock ("export.lock" beside the PDF).
bool bookBusy(const std::string& abs_pdf);
/// The number of page documents and the bytes of the book folder beside `abs_pdf`.
void measureBook(const std::string& abs_pdf, BookResult* result);

/// What one run of qeb35 left, for `classify`.
struct RunFacts {
  Error start_error;  ///< qeb35 could not be started
  bool timed_out = false;
  double timeout_seconds = 0;
  bool interrupted = false;  ///< the batch was stopped meanwhile
  int exit_status = -1;
  std::string exit_error;    ///< "exit status 1", "signal: killed", ...
  std::string output;        ///< what qeb35 printed (both streams)
  std::string log_added;     ///< what this run added to convert.log
  std::string errors_added;  ///< what this run added to convert.error.log
};

/// The status and message of a run: converted on status 0; busy when qeb35 said another
/// conversion holds the book; refused when it stopped before starting to convert (its own
/// message); failed otherwise, with its message and the last error lines of the log.
BookResult classify(const RunFacts& facts);

/// Converts one book: qeb35 (the program `qeb35`) on `book` in its working folder, stopped
/// after `timeout_seconds`. Measures time and peak memory; checks the lock first.
class BookRun {
 public:
  BookRun(const Layout& layout, const Book& book, std::string qeb35, double timeout_seconds);
  /// Starts qeb35; false when it is done already (busy, or could not start): see result().
  bool start();
  /// Checks without waiting; true once the book is done.
  bool poll();
  /// Stops a run still going (the batch was interrupted) and makes its result.
  void interrupt();
  const BookResult& result() const { return result_; }
  const Book& book() const { return book_; }

 private:
  void finish(RunFacts facts, long peak_memory_kb);
  /// Writes the result file.
  void record();

  Layout layout_;
  Book book_;
  std::string qeb35_;
  double timeout_seconds_;
  struct Running;
  std::shared_ptr<Running> running_;
  std::string pdf_stamp_;  ///< the PDF as it was when the run started
  BookResult result_;
};

// --- Records and reports (record.cc) ---

/// Writes a book's result file (a temporary file renamed into place).
Error writeResult(const std::string& path, const Book& book, const BookResult& result);
/// Reads a result file; false when it is missing or unreadable.
bool readResult(const std::string& path, BookResult* result);
/// The result file's text and its reading, apart for the tests.
std::string resultText(const Book& book, const BookResult& result);
bool parseResultText(std::string_view text, BookResult* result);

/// The plan of a Slurm submission: the books of `indices`, one a line (key and path), so that
/// array task i converts line i.
std::string planText(const std::vector<Book>& books, const std::vector<std::size_t>& indices);
/// The book of line `index` of a plan; false when there is no such line.
bool planEntry(std::string_view text, std::int64_t index, Book* book);

/// The report of the books and their results (same order) as JSON and as tab-separated lines.
std::string reportJson(const std::vector<Book>& books, const std::vector<BookResult>& results,
                       std::string_view engine, const Layout& layout);
std::string reportTsv(const std::vector<Book>& books, const std::vector<BookResult>& results);
/// Writes both reports beside the list.
Error writeReports(const std::vector<Book>& books, const std::vector<BookResult>& results,
                   std::string_view engine, const Layout& layout);
/// "10 books: 6 converted, 2 skipped, 2 refused, 0 failed, 0 busy"; pending ones when any.
std::string summaryLine(const std::vector<BookResult>& results);
/// 0 when every book is converted or already was, 1 otherwise.
int exitStatus(const std::vector<BookResult>& results);
/// One finished book as a progress line: status, path and its figures or message.
std::string progressLine(std::size_t done, std::size_t total, const Book& book,
                         const BookResult& result);

/// Decides the books that need no run unless `force`: sharing a book folder, up to date, or
/// refused by qeb35 before and unchanged since (the same refusal would follow);
/// writes their result files; returns the indices of the books to convert.
std::vector<std::size_t> booksToRun(const std::vector<Book>& books, const Layout& layout,
                                    bool force, std::vector<BookResult>* results);

/// The qeb35 program beside this one, else the bare name.
std::string findQeb35();
/// Set by SIGINT, SIGTERM or SIGHUP once `catchStopSignals` ran.
bool stopRequested();
void catchStopSignals();

// --- Engines ---

struct Options {
  int jobs = 1;  ///< books at once; for Slurm 0 leaves it to the scheduler
  double timeout_seconds = 30 * 60;
  bool force = false;
  bool wait = true;                      ///< slurm: wait for the array
  std::vector<std::string> sbatch_args;  ///< slurm: passed to sbatch as they are
};

/// Converts the books on this machine, at most `options.jobs` at once, printing progress on
/// `console` (a bar when `terminal`). Fills `results`.
void runLocal(const std::vector<Book>& books, const Layout& layout, const Options& options,
              bool terminal, std::vector<BookResult>* results);

/// Submits the books as Slurm job arrays and, when `options.wait`, waits for them printing
/// progress. Fills `results` (pending for the tasks not finished).
Error runSlurm(const std::vector<Book>& books, const Layout& layout, const Options& options,
               std::vector<BookResult>* results);
/// The results of the last Slurm submission for these books, as far as they are known.
void slurmStatus(const std::vector<Book>& books, const Layout& layout,
                 std::vector<BookResult>* results);
/// One array task: the book of line `index` of the plan file, converted and recorded.
int runOneTask(const std::string& logs_dir, const std::string& plan_file, std::int64_t index,
               double timeout_seconds);

}  // namespace batch
