// qeb35-batch: arguments -> engine -> report and exit status.

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/entry.h"
#include "batch/batch.h"

#include <unistd.h>

namespace {

using app::reportError;

// Printed on stderr after every usage error, and on stdout for --help.
constexpr std::string_view kUsage =
    "usage: qeb35-batch [--jobs N] [--engine local|slurm] [--timeout T] [--force] [--no-wait]\n"
    "                   [--sbatch-arg ARG]... LIST\n"
    "       qeb35-batch --status LIST\n"
    "LIST is a text file of PDF paths, one a line, or a folder (every *.pdf under it).\n"
    "T is minutes, or a number with s, m or h (90s, 45m, 1h); the default is 30m.\n";

/// Parses a time limit: a bare number is minutes.
bool parseTimeout(std::string_view text, double* seconds) {
  // A bare number is minutes. For example, "90s" gives 90, "45m" gives 2700, "2" gives 120 and
  // "1.5h" gives 5400 seconds.
  double unit = 60;
  if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
    unit = text.back() == 's' ? 1 : text.back() == 'm' ? 60 : 3600;
    text.remove_suffix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse and be above zero: "0", "-5", "10x" and "" fail, and *seconds is
  // then left unchanged.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) {
    return false;
  }
  *seconds = value * unit;
  return true;
}

// The whole text must be an integer. On failure from_chars leaves *out as it was.
bool parseCount(std::string_view text, long* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Exit status 2 marks a usage error; 1 is kept for failures during a run.
int usageError(const std::string& message) {
  reportError(message);
  std::cerr << kUsage;
  return 2;
}

// The summary is printed even when writing the reports fails, and the exit status is then 1
// whatever the books' statuses are.
int finish(const std::vector<batch::Book>& books, const std::vector<batch::BookResult>& results,
           std::string_view engine, const batch::Layout& layout) {
  if (Error err = batch::writeReports(books, results, engine, layout)) {
    reportError("report: " + err.Message());
    std::cout << batch::summaryLine(results) << '\n';
    return 1;
  }
  std::cout << batch::summaryLine(results) << "; report: " << layout.reportTsv() << '\n';
  return batch::exitStatus(results);
}

int run(int argc, char** argv) {
  // args leaves out the program name.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && app::isVersionSwitch(args[0])) {
    std::cout << app::kVersionBanner << '\n';
    return 0;
  }
  batch::Options options;
  // The default is half the hardware threads, but at least 1; hardware_concurrency may return 0,
  // and then max gives 1.
  options.jobs = static_cast<int>(std::max(1U, std::thread::hardware_concurrency() / 2));
  std::string engine = "local";
  std::string list;
  bool status = false;
  bool jobs_given = false;
  // The array task's own form: --run-one LOGS PLAN INDEX [--timeout T].
  if (!args.empty() && args[0] == "--run-one") {
    // Exactly 4 arguments (--run-one LOGS PLAN INDEX), or 6 with --timeout T as the last pair, are
    // accepted; any other count, a bad index or a bad time is a usage error.
    long index = -1;
    if (args.size() < 4 || !parseCount(args[3], &index) ||
        (args.size() == 6 &&
         (args[4] != "--timeout" || !parseTimeout(args[5], &options.timeout_seconds))) ||
        (args.size() != 4 && args.size() != 6)) {
      return usageError("--run-one LOGS PLAN INDEX [--timeout T]: bad arguments");
    }
    // Signals are caught so that a stopped task can interrupt its book and still print a result
    // line.
    batch::catchStopSignals();
    return batch::runOneTask(std::string(args[1]), std::string(args[2]), index,
                             options.timeout_seconds);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Takes the next argument as the option's value and moves i past it; it returns false when the
    // option is the last argument.
    auto value = [&](std::string_view* out) {
      if (i + 1 >= args.size()) {
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string_view v;
    if (a == "--jobs") {
      long n = 0;
      // The bound is checked before the cast to int, so the cast cannot overflow.
      if (!value(&v) || !parseCount(v, &n) || n < 1 || n > 100000) {
        return usageError("--jobs needs a whole number from 1");
      }
      options.jobs = static_cast<int>(n);
      jobs_given = true;
    } else if (a == "--engine") {
      if (!value(&v) || (v != "local" && v != "slurm")) {
        return usageError("--engine is local or slurm");
      }
      engine = std::string(v);
    } else if (a == "--timeout") {
      if (!value(&v) || !parseTimeout(v, &options.timeout_seconds)) {
        return usageError("--timeout needs a time such as 30, 90s, 45m or 2h");
      }
    } else if (a == "--sbatch-arg") {
      if (!value(&v)) {
        return usageError("--sbatch-arg needs a value");
      }
      options.sbatch_args.emplace_back(v);
    } else if (a == "--force") {
      options.force = true;
    } else if (a == "--no-wait") {
      options.wait = false;
    } else if (a == "--status") {
      status = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a.starts_with("--") || !list.empty()) {
      return usageError(fmt::format("unknown argument {}", app::escapeControls(a)));
    } else {
      list = std::string(a);
    }
  }
  if (list.empty()) {
    return usageError("no list of books given");
  }
  // A jobs value of 0 makes runSlurm submit the array without a "%N" limit.
  if (engine == "slurm" && !jobs_given) {
    // A cluster has more cores than this machine: leave the limit to Slurm's scheduling.
    options.jobs = 0;
  }
  std::vector<batch::Book> books;
  batch::Layout layout;
  if (Error err = batch::ReadBooks(list, &books, &layout)) {
    reportError(err.Message());
    return 1;
  }
  std::vector<batch::BookResult> results;
  // --status reads the results of the last submission without submitting anything, and writes the
  // report under the engine name "slurm".
  if (status) {
    batch::slurmStatus(books, layout, &results);
    for (std::size_t i = 0; i < books.size(); ++i) {
      std::cout << batch::progressLine(i + 1, books.size(), books[i], results[i]) << '\n';
    }
    return finish(books, results, "slurm", layout);
  }
  batch::catchStopSignals();
  if (engine == "slurm") {
    if (Error err = batch::runSlurm(books, layout, options, &results)) {
      reportError(err.Message());
      (void)batch::writeReports(books, results, engine, layout);
      return 1;
    }
  } else {
    // The progress bar is drawn only when stdout is a terminal.
    batch::runLocal(books, layout, options, isatty(STDOUT_FILENO) != 0, &results);
  }
  return finish(books, results, engine, layout);
}

}  // namespace

int main(int argc, char** argv) {
  return app::guardedMain(argc, argv, run);
}
