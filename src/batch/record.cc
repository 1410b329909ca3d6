/*
 * Reads and writes the files a batch keeps on disk: per-book result files, the Slurm plan, and the
 * JSON and TSV reports. It also decides which books need converting. Result files and the plan are
 * lines of a name or key, a tab, and a value; each value goes through escapeValue on writing and
 * unescapeValue on reading. Reports are written whole to a temporary file, which is then renamed
 * over the old one. booksToRun must run before any engine: it resets results to one per book and
 * writes the result file of each book it settles itself, while the signal handler sets a flag that
 * stopRequested reads from the engines' loops.
 */
#include <array>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "app/files.h"
#include "app/run_log.h"
#include "batch/batch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// The order must match the values of Status: statusName indexes this array by the enum value, and
// parseStatus and summaryLine cast indices back to Status.
constexpr std::array<std::string_view, 6> kStatusNames = {"converted", "skipped", "refused",
                                                          "failed",    "busy",    "pending"};

// Result files hold "name<TAB>value" lines; the value's backslash, tab and line breaks are
// escaped, so any message and any path fit on one line.
std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Undoes escapeValue: "\\t", "\\n" and "\\r" become the control characters, any other escaped
// character stands for itself ("\\\\" gives one backslash), and a lone trailing backslash is kept.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// strtod needs a terminating NUL, hence the copy. The whole text must parse and an empty text
// fails; "-1" parses, so unknown figures stay negative.
bool parseNumber(std::string_view text, double* out) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) {
    return false;
  }
  *out = v;
  return true;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes that are not UTF-8
// written as the escapes of the log, so the report stays valid JSON for any file name.
std::string jsonString(std::string_view s) {
  // After escapeControls, the quotes, backslashes, line breaks and tabs left in the text get their
  // JSON escapes.
  std::string text = app::escapeControls(s, true);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A negative value marks an unknown figure and becomes null. For example, 12.345 with 1 decimal
// becomes "12.3".
std::string jsonNumber(double v, int decimals) {
  return v < 0 ? "null" : fmt::format("{:.{}f}", v, decimals);
}

// A field of the tab-separated report: tabs and line breaks would break its rows.
std::string tsvField(std::string_view s) {
  // Line breaks become " | " and tabs a space, so each book stays one row of seven columns.
  std::string text = app::escapeControls(s, true);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      out += " | ";
    } else if (c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string tsvNumber(double v, int decimals) {
  return v < 0 ? "" : fmt::format("{:.{}f}", v, decimals);
}

// A negative input stays -1, so an unknown figure stays unknown after conversion. For example,
// 2048 KB with unit 1024 gives 2.
double mb(double kb_or_bytes, double unit) {
  return kb_or_bytes < 0 ? -1 : kb_or_bytes / unit;
}

Error writeAtomically(const std::string& path, std::string_view text) {
  // The temporary name carries the pid so that two processes never share one temporary file. The
  // rename then replaces path in one step, so a reader sees either the old text or the new one,
  // never a part.
  std::string tmp = fmt::format("{}.{}.tmp", path, getpid());
  if (Error err = app::writeFile(tmp, text, 0666)) {
    return err;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is saved before unlink can change it.
    int err = errno;
    (void)unlink(tmp.c_str());
    return Error(fmt::format("rename {}: {}", path, app::errnoText(err)));
  }
  return Error();
}

// Written only by the signal handler, which stores nothing but the signal number.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void onStopSignal(int sig) {
  stop_signal = sig;
}

}  // namespace

std::string_view statusName(Status s) {
  return kStatusNames[static_cast<std::size_t>(s)];
}

// A linear search over the six names; an unknown name returns false and leaves *out unchanged.
bool parseStatus(std::string_view name, Status* out) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) {
      *out = static_cast<Status>(i);
      return true;
    }
  }
  return false;
}

// The field order is not needed for reading, because parseResultText matches each line by its
// name.
std::string resultText(const Book& book, const BookResult& r) {
  std::string text;
  auto line = [&](std::string_view name, std::string_view value) {
    text += fmt::format("{}\t{}\n", name, escapeValue(value));
  };
  line("pdf", book.abs_path);
  line("status", statusName(r.status));
  line("message", r.message);
  line("pages", fmt::format("{}", r.pages));
  line("seconds", fmt::format("{:.3f}", r.seconds));
  line("peak_memory_kb", fmt::format("{}", r.peak_memory_kb));
  line("book_bytes", fmt::format("{}", r.book_bytes));
  line("pdf_stamp", r.pdf_stamp);
  return text;
}

// Lines without a tab and unknown names are skipped, and numbers that fail to parse keep their
// defaults. Numbers are read as doubles and truncated. A valid status line is required, and
// *result is written only when one is found.
bool parseResultText(std::string_view text, BookResult* result) {
  BookResult r;
  bool has_status = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      continue;
    }
    std::string_view name = line.substr(0, tab);
    std::string value = unescapeValue(line.substr(tab + 1));
    double number = -1;
    if (name == "status") {
      has_status = parseStatus(value, &r.status);
    } else if (name == "message") {
      r.message = value;
    } else if (name == "pdf_stamp") {
      r.pdf_stamp = value;
    } else if (parseNumber(value, &number)) {
      if (name == "pages") {
        r.pages = static_cast<std::int64_t>(number);
      } else if (name == "seconds") {
        r.seconds = number;
      } else if (name == "peak_memory_kb") {
        r.peak_memory_kb = static_cast<long>(number);
      } else if (name == "book_bytes") {
        r.book_bytes = static_cast<std::int64_t>(number);
      }
    }
  }
  if (!has_status) {
    return false;
  }
  *result = r;
  return true;
}

Error writeResult(const std::string& path, const Book& book, const BookResult& result) {
  return writeAtomically(path, resultText(book, result));
}

// A missing or unreadable file, or one without a valid status, gives false; *result is then left
// unchanged.
bool readResult(const std::string& path, BookResult* result) {
  std::string text;
  return !app::readFile(path, &text) && parseResultText(text, result);
}

// Plan line p holds the book at indices[p], so a Slurm array task index maps back to one book.
std::string planText(const std::vector<Book>& books, const std::vector<std::size_t>& indices) {
  std::string text;
  for (std::size_t i : indices) {
    text += fmt::format("{}\t{}\n", books[i].key, escapeValue(books[i].abs_path));
  }
  return text;
}

// Lines are counted from 0 whether or not they hold a tab. If line `index` has no tab, no later
// line can match, so the result is false. path is set to abs_path because the plan keeps only the
// absolute path.
bool planEntry(std::string_view text, std::int64_t index, Book* book) {
  for (std::int64_t i = 0; !text.empty(); ++i) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t tab = line.find('\t');
    if (i == index && tab != std::string_view::npos) {
      book->key = std::string(line.substr(0, tab));
      book->abs_path = unescapeValue(line.substr(tab + 1));
      book->path = book->abs_path;
      return true;
    }
  }
  return false;
}

std::string reportJson(const std::vector<Book>& books, const std::vector<BookResult>& results,
                       std::string_view engine, const Layout& layout) {
  std::string out = "{\n";
  out += fmt::format("  \"engine\": {},\n", jsonString(engine));
  out += fmt::format("  \"summary\": {},\n", jsonString(summaryLine(results)));
  out += "  \"books\": [";
  for (std::size_t i = 0; i < books.size(); ++i) {
    const Book& b = books[i];
    const BookResult& r = results[i];
    // A comma comes before every entry but the first; with no books the array is written as "[\n
    // ]".
    out += i == 0 ? "\n" : ",\n";
    out += fmt::format(
        "    {{\"path\": {}, \"status\": {}, \"message\": {}, \"pages\": {}, \"seconds\": {}, "
        "\"peak_memory_mb\": {}, \"book_mb\": {}, \"logs\": {}}}",
        jsonString(b.path), jsonString(statusName(r.status)), jsonString(r.message),
        r.pages < 0 ? "null" : fmt::format("{}", r.pages), jsonNumber(r.seconds, 1),
        jsonNumber(mb(static_cast<double>(r.peak_memory_kb), 1024), 1),
        jsonNumber(mb(static_cast<double>(r.book_bytes), 1024 * 1024), 2),
        jsonString(layout.bookDir(b)));
  }
  out += "\n  ]\n}\n";
  return out;
}

std::string reportTsv(const std::vector<Book>& books, const std::vector<BookResult>& results) {
  std::string out = "path\tstatus\tpages\tseconds\tpeak_memory_mb\tbook_mb\tmessage\n";
  for (std::size_t i = 0; i < books.size(); ++i) {
    const BookResult& r = results[i];
    out += fmt::format(
        "{}\t{}\t{}\t{}\t{}\t{}\t{}\n", tsvField(books[i].path), statusName(r.status),
        r.pages < 0 ? "" : fmt::format("{}", r.pages), tsvNumber(r.seconds, 1),
        tsvNumber(mb(static_cast<double>(r.peak_memory_kb), 1024), 1),
        tsvNumber(mb(static_cast<double>(r.book_bytes), 1024 * 1024), 2), tsvField(r.message));
  }
  return out;
}

Error writeReports(const std::vector<Book>& books, const std::vector<BookResult>& results,
                   std::string_view engine, const Layout& layout) {
  if (Error err =
          writeAtomically(layout.reportJson(), reportJson(books, results, engine, layout))) {
    return err;
  }
  return writeAtomically(layout.reportTsv(), reportTsv(books, results));
}

std::string summaryLine(const std::vector<BookResult>& results) {
  // For example, "3 books: 2 converted, 1 skipped, 0 refused, 0 failed, 0 busy". Pending is left
  // out when its count is 0, and every other status is always listed.
  std::array<std::size_t, kStatusNames.size()> counts{};
  for (const BookResult& r : results) {
    ++counts[static_cast<std::size_t>(r.status)];
  }
  std::string line = fmt::format("{} book{}:", results.size(), results.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (static_cast<Status>(i) == Status::kPending && counts[i] == 0) {
      continue;
    }
    line += fmt::format("{} {} {}", i == 0 ? "" : ",", counts[i], kStatusNames[i]);
  }
  return line;
}

// Returns 1 if any book is neither converted nor skipped, pending ones included.
int exitStatus(const std::vector<BookResult>& results) {
  for (const BookResult& r : results) {
    if (r.status != Status::kConverted && r.status != Status::kSkipped) {
      return 1;
    }
  }
  return 0;
}

std::string progressLine(std::size_t done, std::size_t total, const Book& book,
                         const BookResult& r) {
  // done is right-aligned to the width of total, so 3 of 120 prints as "[  3/120]"; the status is
  // padded to 9 characters so that paths line up.
  std::string width = fmt::format("{}", total);
  std::string line = fmt::format("[{:>{}}/{}] {:<9} {}", done, width.size(), total,
                                 statusName(r.status), app::escapeControls(book.path));
  if (r.status == Status::kConverted || r.status == Status::kSkipped) {
    std::vector<std::string> figures;
    if (r.pages >= 0) {
      figures.push_back(fmt::format("{} pages", r.pages));
    }
    // Seconds and memory are shown only for converted books; skipped books show the page count
    // alone.
    if (r.seconds >= 0 && r.status == Status::kConverted) {
      figures.push_back(fmt::format("{:.1f} s", r.seconds));
    }
    if (r.peak_memory_kb >= 0 && r.status == Status::kConverted) {
      figures.push_back(fmt::format("{:.0f} MB", static_cast<double>(r.peak_memory_kb) / 1024));
    }
    if (!figures.empty()) {
      line += " (";
      for (std::size_t i = 0; i < figures.size(); ++i) {
        line += (i == 0 ? "" : ", ") + figures[i];
      }
      line += ")";
    }
  } else if (!r.message.empty()) {
    // Only the message's first line is shown; the full text goes to the reports.
    std::string first = r.message.substr(0, r.message.find('\n'));
    line += ": " + app::escapeControls(first);
  }
  return line;
}

// The checks run in this order: a book that shares its folder with another is refused; a
// previously refused PDF whose stamp has not changed keeps its old result; an up-to-date book is
// skipped; any other book is queued. With force, earlier results and the up-to-date check are both
// ignored.
std::vector<std::size_t> booksToRun(const std::vector<Book>& books, const Layout& layout,
                                    bool force, std::vector<BookResult>* results) {
  results->assign(books.size(), BookResult());
  std::vector<std::size_t> to_run;
  for (std::size_t i = 0; i < books.size(); ++i) {
    const Book& book = books[i];
    BookResult& r = (*results)[i];
    BookResult earlier;
    bool has_earlier = !force && readResult(layout.resultFile(book), &earlier);
    // Both stamps must be non-empty and equal, so a PDF without a recorded stamp is always tried
    // again.
    bool refused_unchanged = has_earlier && earlier.status == Status::kRefused &&
                             !earlier.pdf_stamp.empty() &&
                             earlier.pdf_stamp == fileStamp(book.abs_path);
    if (!book.shares_with.empty()) {
      r.status = Status::kRefused;
      r.message = book.same_file
                      ? fmt::format("listed twice: converted once, as {}", book.shares_with)
                      : fmt::format(
                            "its book folder {} is the one of {}, converted in this batch: put "
                            "each PDF in a folder of its own",
                            app::joinPath(app::dirName(book.abs_path), "export"), book.shares_with);
    } else if (refused_unchanged) {
      r = earlier;  // the same PDF would be refused the same way
    } else if (!force && bookUpToDate(book.abs_path)) {
      // The figures of the run that made the book stay in the report.
      if (has_earlier &&
          (earlier.status == Status::kConverted || earlier.status == Status::kSkipped)) {
        r = earlier;
      }
      r.status = Status::kSkipped;
      r.message.clear();
      measureBook(book.abs_path, &r);
    } else {
      // No result file is written here: the engine that runs the book records its result.
      to_run.push_back(i);
      continue;
    }
    // Each book settled here gets its result file, so --status and later runs can read it; write
    // errors are ignored.
    app::createIfNotExist(layout.bookDir(book));
    (void)writeResult(layout.resultFile(book), book, r);
  }
  return to_run;
}

bool stopRequested() {
  return stop_signal != 0;
}

// SIGINT, SIGTERM and SIGHUP no longer end the process; they only set the flag, so stopping goes
// through the loops that check stopRequested.
void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace batch
