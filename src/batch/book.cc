/*
 * Runs and judges single book conversions for the batch. BookRun starts qeb35 on one PDF in its
 * working folder after noting how long both logs were, and is polled until the child exits or the
 * timeout stops it. finish then reads what the run appended and printed, lets classify pick the
 * status, checks a claimed success against the book folder and writes the result file through
 * record. The free functions inspect the export folder beside the PDF: whether it is complete and
 * current, how big it is, and whether its lock is held.
 */
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "app/app.h"
#include "app/files.h"
#include "app/run_log.h"
#include "batch/batch.h"
#include "process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// What qeb35 says when the book's lock is taken, and what it logs when conversion starts.
constexpr std::string_view kBusyMessage = "another conversion of this book is running";
constexpr std::string_view kConvertStarted = "INFO: Start convert...";
// Error lines of the log shown with a failure.
constexpr std::size_t kErrorLines = 6;
// How long a stopped qeb35 gets to end before it is killed.
constexpr int kStopGraceMs = 5000;

std::string exportOf(const std::string& abs_pdf) {
  return app::joinPath(app::dirName(abs_pdf), app::exportFolder);
}

bool statOf(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0;
}

// True when a was modified at the same moment as b or later, to the nanosecond: 100 s 5 ns against
// 100 s 3 ns is true, and equal stamps count as not older.
bool notOlder(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec > b.st_mtim.tv_sec ||
         (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec);
}

// Bytes of the regular files under `dir`, links not followed.
std::int64_t folderBytes(const std::string& dir) {
  std::vector<std::string> names;
  if (app::listDir(dir, &names)) {
    return 0;
  }
  std::int64_t total = 0;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat, not stat, so a link is neither followed nor counted, and only real subfolders
    // recurse; an entry that vanished meanwhile is skipped.
    if (lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      total += folderBytes(path);
    } else if (S_ISREG(st.st_mode)) {
      total += st.st_size;
    }
  }
  return total;
}

// Records a log's size before a run, 0 when it does not exist yet, so that the whole file written
// later counts as appended.
std::string fileSize(const std::string& path, off_t* size) {
  struct stat st;
  *size = statOf(path, &st) ? st.st_size : 0;
  return path;
}

// The part of `path` past `from` bytes: what a run appended to a log.
std::string appendedSince(const std::string& path, off_t from) {
  std::string text;
  if (app::readFile(path, &text)) {
    return std::string();
  }
  auto skip = static_cast<std::size_t>(from);
  // A log now shorter than the recorded size is taken whole: with from 500 and a 300-byte file,
  // all 300 bytes come back.
  return skip <= text.size() ? text.substr(skip) : text;
}

// qeb35's final report: the last line that starts with a date and time ("2026/01/02 10:11:12 ").
std::string finalReport(std::string_view output) {
  std::string_view found;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // The fixed positions match a 20-byte stamp of year, month and day split by slashes, a blank,
    // hours, minutes and seconds split by colons, and a blank; the line must run past it, and a
    // later match replaces an earlier one.
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' &&
        line[13] == ':' && line[16] == ':' && line[19] == ' ') {
      found = line.substr(20);
    }
  }
  return std::string(found);
}

// The last lines of the error log's new part, each without its time stamps and level.
std::string lastErrors(std::string_view added) {
  std::vector<std::string> lines;
  while (!added.empty()) {
    std::size_t end = added.find('\n');
    std::string_view line = added.substr(0, end);
    added = end == std::string_view::npos ? std::string_view() : added.substr(end + 1);
    // Everything up to and including the " ERROR: " marker, 8 bytes, is cut; lines without it stay
    // whole, and empty ones are dropped.
    if (std::size_t at = line.find(" ERROR: "); at != std::string_view::npos) {
      line = line.substr(at + 8);
    }
    if (!line.empty()) {
      lines.emplace_back(line);
    }
  }
  std::size_t from = lines.size() > kErrorLines ? lines.size() - kErrorLines : 0;
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) {
    text += (text.empty() ? "" : "\n") + lines[i];
  }
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string timeText(double seconds) {
  // Whole minutes from 60 up read as minutes: 1800 gives "30 min", while 90 gives "90 s".
  if (seconds >= 60 && static_cast<long>(seconds) % 60 == 0) {
    return fmt::format("{} min", static_cast<long>(seconds) / 60);
  }
  return fmt::format("{:g} s", seconds);
}

}  // namespace

// A PDF that is missing or not a regular file makes the book stale; each of the three book files
// must be a regular file at least as new as the PDF before the contents page is read.
bool bookUpToDate(const std::string& abs_pdf) {
  struct stat pdf;
  if (!statOf(abs_pdf, &pdf) || !S_ISREG(pdf.st_mode)) {
    return false;
  }
  std::string book = exportOf(abs_pdf);
  // qeb35 writes the contents page last, over the converter's own page of that name; only its
  // page carries the book settings.
  std::string index = book + "/index.xhtml";
  for (const char* name : {"/index.xhtml", "/scripts/spinArray.js", "/scripts/textbase.js"}) {
    struct stat st;
    if (!statOf(book + name, &st) || !S_ISREG(st.st_mode) || !notOlder(st, pdf)) {
      return false;
    }
  }
  std::string text;
  return !app::readFile(index, &text) && text.find("BookData") != std::string::npos;
}

std::string fileStamp(const std::string& path) {
  struct stat st;
  if (!statOf(path, &st)) {
    return std::string();
  }
  // Size, then modification seconds and nine-digit nanoseconds: 1234 bytes at 17 s 5 ns give "1234
  // 17.000000005".
  return fmt::format("{} {}.{:09}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool bookBusy(const std::string& abs_pdf) {
  std::string lock = app::joinPath(app::dirName(abs_pdf), std::string(app::exportFolder) + ".lock");
  int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  // Busy only when the exclusive try fails with EWOULDBLOCK; any other flock failure counts as
  // free, as does a missing lock file.
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // drops our lock, if we took it
  return busy;
}

void measureBook(const std::string& abs_pdf, BookResult* result) {
  std::string book = exportOf(abs_pdf);
  std::vector<std::string> names;
  if (!app::listDir(book + "/pages", &names)) {
    result->pages = 0;
    for (const std::string& name : names) {
      if (name.starts_with("page") && name.ends_with(".xhtml")) {
        ++result->pages;
      }
    }
  }
  result->book_bytes = folderBytes(book);
}

// The checks run in a fixed order: a start error outranks an interruption, that a timeout, and
// that the exit status.
BookResult classify(const RunFacts& facts) {
  BookResult r;
  std::string report = finalReport(facts.output);
  std::string errors = lastErrors(facts.errors_added);
  if (facts.start_error) {
    r.status = Status::kFailed;
    r.message = "qeb35 could not be started: " + facts.start_error.Message();
    return r;
  }
  if (facts.interrupted) {
    r.status = Status::kFailed;
    r.message = "interrupted: the batch was stopped";
    return r;
  }
  if (facts.timed_out) {
    r.status = Status::kFailed;
    r.message = fmt::format("timed out after {}: stopped", timeText(facts.timeout_seconds));
    if (!errors.empty()) {
      r.message += "\n" + errors;
    }
    return r;
  }
  if (facts.exit_status == 0) {
    r.status = Status::kConverted;
    return r;
  }
  if (report == kBusyMessage) {
    r.status = Status::kBusy;
    r.message = report;
    return r;
  }
  bool started = facts.log_added.find(kConvertStarted) != std::string::npos;
  // A refusal needs both no start line in this run's log and a positive exit status; anything else
  // falls through to failure.
  if (!started && facts.exit_status > 0) {
    r.status = Status::kRefused;
    r.message = report.empty() ? facts.exit_error : report;
    return r;
  }
  r.status = Status::kFailed;
  r.message = report.empty() ? "qeb35: " + facts.exit_error : report;
  if (!errors.empty() && errors != report) {
    r.message += "\n" + errors;
  }
  return r;
}

// One started child: the log sizes let finish take only what this run appended.
struct BookRun::Running {
  process::Child child;
  std::chrono::steady_clock::time_point started;
  off_t log_size = 0;
  off_t error_size = 0;
};

BookRun::BookRun(const Layout& layout, const Book& book, std::string qeb35, double timeout_seconds)
    : layout_(layout), book_(book), qeb35_(std::move(qeb35)), timeout_seconds_(timeout_seconds) {}

bool BookRun::start() {
  // A held lock ends the run before anything starts; record keeps an existing result file in that
  // case.
  if (bookBusy(book_.abs_path)) {
    result_.status = Status::kBusy;
    result_.message = std::string(kBusyMessage);
    record();
    return false;
  }
  std::string dir = layout_.bookDir(book_);
  app::createIfNotExist(dir);
  auto running = std::make_shared<Running>();
  // Sizes and the PDF stamp are taken before the child starts, so nothing it writes is missed.
  fileSize(dir + "/convert.log", &running->log_size);
  fileSize(dir + "/convert.error.log", &running->error_size);
  running->started = std::chrono::steady_clock::now();
  pdf_stamp_ = fileStamp(book_.abs_path);
  process::StartOptions options;
  options.working_dir = dir;
  options.output_path = dir + "/qeb35.out";
  // The path is absolute: qeb35 runs in the working folder, not where the list lies.
  if (Error err = process::Start({qeb35_, book_.abs_path}, options, &running->child)) {
    RunFacts facts;
    facts.start_error = err;
    // running_ is still empty here, so finish reads no logs and seconds keeps its earlier value,
    // -1 for a fresh run.
    finish(std::move(facts), -1);
    return false;
  }
  running_ = std::move(running);
  return true;
}

bool BookRun::poll() {
  if (!running_) {
    return true;
  }
  process::Exit exit;
  RunFacts facts;
  facts.timeout_seconds = timeout_seconds_;
  if (!running_->child.poll(&exit)) {
    // Within the timeout the run is not done yet; past it the child is stopped with kStopGraceMs
    // of grace and counts as timed out.
    if (secondsSince(running_->started) < timeout_seconds_) {
      return false;
    }
    exit = running_->child.stop(kStopGraceMs);
    facts.timed_out = true;
  }
  facts.exit_status = exit.exit_status;
  facts.exit_error = exit.error.Message();
  finish(std::move(facts), exit.peak_memory_kb);
  return true;
}

void BookRun::interrupt() {
  if (!running_) {
    return;
  }
  process::Exit exit = running_->child.stop(kStopGraceMs);
  RunFacts facts;
  facts.interrupted = true;
  facts.exit_status = exit.exit_status;
  finish(std::move(facts), exit.peak_memory_kb);
}

void BookRun::finish(RunFacts facts, long peak_memory_kb) {
  std::string dir = layout_.bookDir(book_);
  if (running_) {
    facts.log_added = appendedSince(dir + "/convert.log", running_->log_size);
    facts.errors_added = appendedSince(dir + "/convert.error.log", running_->error_size);
    result_.seconds = secondsSince(running_->started);
  }
  std::string output;
  (void)app::readFile(dir + "/qeb35.out", &output);
  facts.output = std::move(output);
  // classify builds a fresh result, so the elapsed seconds measured above are saved and put back.
  double seconds = result_.seconds;
  result_ = classify(facts);
  result_.seconds = seconds;
  result_.peak_memory_kb = peak_memory_kb;
  result_.pdf_stamp = pdf_stamp_;
  if (result_.status == Status::kConverted) {
    // Status 0 with a book folder that is not whole would be a fault reported as a success.
    if (!bookUpToDate(book_.abs_path)) {
      result_.status = Status::kFailed;
      result_.message = "qeb35 ended with status 0, but the book folder is incomplete";
    }
    // Measured even when the check above turned the success into a failure, so the result shows
    // what was left.
    measureBook(book_.abs_path, &result_);
  }
  running_.reset();
  record();
}

void BookRun::record() {
  std::string path = layout_.resultFile(book_);
  // A busy book belongs to the other run, whose result must not be overwritten; the busy one
  // is kept only where no run has left one.
  struct stat st;
  if (result_.status == Status::kBusy && lstat(path.c_str(), &st) == 0) {
    return;
  }
  app::createIfNotExist(layout_.bookDir(book_));
  (void)writeResult(path, book_, result_);
}

std::string findQeb35() {
  char buf[4096];
  // Finds this process's own program through /proc/self/exe; qeb35 beside it is taken only when
  // executable, otherwise the bare name is returned.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string beside =
        app::joinPath(app::dirName(std::string(buf, static_cast<size_t>(n))), "qeb35");
    if (access(beside.c_str(), X_OK) == 0) {
      return beside;
    }
  }
  return "qeb35";
}

}  // namespace batch
