#include <cmath>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/app.h"
#include "app/files.h"
#include "app/run_log.h"
#include "batch/batch.h"
#include "process/process.h"

#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// Slurm's default MaxArraySize is 1001 (indices 0 to 1000): a longer list goes as several
// arrays, each started when the one before has ended.
constexpr std::size_t kArrayChunk = 1000;
// Minutes that Slurm's time limit adds to ours, so that qeb35-batch stops a hanging book and
// records it before Slurm would kill the task.
constexpr long kSlurmSlackMinutes = 5;
constexpr unsigned kPollSeconds = 2;
// squeue is asked every few polls: results are files, the queue only tells when to give up.
constexpr int kQueueEvery = 3;

/// The record of the last submission from this folder: its run folder and job ids.
struct Submission {
  std::string run_dir;
  std::vector<std::string> jobs;
  std::string plan;  ///< the plan's text
};

std::string submissionFile(const Layout& layout) {
  return layout.logs() + "/slurm-submission";
}

std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("qeb35-batch");
}

bool readSubmission(const Layout& layout, Submission* out) {
  std::string text;
  if (app::readFile(submissionFile(layout), &text)) {
    return false;
  }
  for (const std::string& line : parseList(text)) {
    if (line.starts_with("run\t")) {
      out->run_dir = line.substr(4);
    } else if (line.starts_with("job\t")) {
      out->jobs.push_back(line.substr(4));
    }
  }
  return !out->run_dir.empty() && !app::readFile(out->run_dir + "/plan", &out->plan);
}

/// Whether any task of `jobs` is still queued or running. A controller that does not answer
/// counts as running: its tasks may still write their results.
bool jobsQueued(const std::vector<std::string>& jobs) {
  std::string ids;
  for (const std::string& id : jobs) {
    ids += (ids.empty() ? "" : ",") + id;
  }
  process::PosixRunner runner;
  process::Result r = runner.run({"squeue", "-h", "-o", "%i", "-j", ids}, true);
  if (r.error) {
    // squeue fails on ids it has forgotten: those jobs have ended long ago.
    return r.output.find("Invalid job id") == std::string::npos;
  }
  return r.output.find_first_not_of(" \n") != std::string::npos;
}

/// The Slurm output file of the task that ran plan line `p`.
std::string taskOutput(const Submission& s, std::size_t p) {
  std::size_t chunk = p / kArrayChunk;
  std::string job = chunk < s.jobs.size() ? s.jobs[chunk] : "?";
  return fmt::format("{}/slurm-{}_{}.out", s.run_dir, job, p % kArrayChunk);
}

/// Fills the results of the submission's books from their result files; a book without one is
/// pending while the jobs are queued, else failed. Returns the number with results.
std::size_t collect(const std::vector<Book>& books, const Layout& layout, const Submission& s,
                    bool queued, std::vector<BookResult>* results) {
  std::map<std::string, std::size_t> plan_line;
  Book entry;
  for (std::int64_t p = 0; planEntry(s.plan, p, &entry); ++p) {
    plan_line[entry.key] = static_cast<std::size_t>(p);
  }
  std::size_t known = 0;
  for (std::size_t i = 0; i < books.size(); ++i) {
    BookResult& r = (*results)[i];
    auto line = plan_line.find(books[i].key);
    if (readResult(layout.resultFile(books[i]), &r)) {
      ++known;
    } else if (line == plan_line.end()) {
      r = BookResult();
      r.message = "not in the last Slurm submission: run qeb35-batch --engine slurm again";
    } else if (queued) {
      r = BookResult();
    } else {
      r = BookResult();
      r.status = Status::kFailed;
      r.message =
          fmt::format("the Slurm task ended without a result; see {}", taskOutput(s, line->second));
    }
  }
  return known;
}

}  // namespace

Error runSlurm(const std::vector<Book>& books, const Layout& layout, const Options& options,
               std::vector<BookResult>* results) {
  std::vector<std::size_t> to_run = booksToRun(books, layout, options.force, results);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < books.size(); ++i) {
    if ((*results)[i].status != Status::kPending) {
      std::cout << progressLine(++shown, books.size(), books[i], (*results)[i]) << '\n';
    }
  }
  if (to_run.empty()) {
    return Error();
  }
  Submission s;
  s.run_dir = fmt::format("{}/slurm-{}-{}", layout.logs(),
                          app::localFormat(std::time(nullptr), "%Y%m%d-%H%M%S"), getpid());
  s.plan = planText(books, to_run);
  app::createIfNotExist(s.run_dir);
  if (Error err = app::writeFile(s.run_dir + "/plan", s.plan)) {
    return err;
  }
  for (std::size_t i : to_run) {
    app::createIfNotExist(layout.bookDir(books[i]));
    (void)unlink(layout.resultFile(books[i]).c_str());
  }
  std::string script = s.run_dir + "/task.sh";
  std::string text = fmt::format(
      "#!/bin/sh\n# One book of {}: array task i converts line $1 + i of the plan.\n"
      "exec {} --run-one {} {} \"$(($1 + SLURM_ARRAY_TASK_ID))\" --timeout {}s\n",
      app::escapeControls(layout.dir), shellQuote(selfPath()), shellQuote(layout.logs()),
      shellQuote(s.run_dir + "/plan"), options.timeout_seconds);
  if (Error err = app::writeFile(script, text, 0755)) {
    return err;
  }
  long minutes = static_cast<long>(std::ceil(options.timeout_seconds / 60)) + kSlurmSlackMinutes;
  process::PosixRunner runner;
  std::string record = fmt::format("run\t{}\n", s.run_dir);
  for (std::size_t offset = 0; offset < to_run.size(); offset += kArrayChunk) {
    std::size_t count = std::min(kArrayChunk, to_run.size() - offset);
    std::vector<std::string> argv = {
        "sbatch",
        "--parsable",
        "--job-name=qeb35-batch",
        options.jobs > 0 ? fmt::format("--array=0-{}%{}", count - 1, options.jobs)
                         : fmt::format("--array=0-{}", count - 1),
        fmt::format("--output={}/slurm-%A_%a.out", s.run_dir),
        fmt::format("--time={}", minutes),
        "--cpus-per-task=1",
    };
    if (!s.jobs.empty()) {
      argv.push_back("--dependency=afterany:" + s.jobs.back());
    }
    // The user's options come last, so that they win over ours.
    argv.insert(argv.end(), options.sbatch_args.begin(), options.sbatch_args.end());
    argv.push_back(script);
    argv.push_back(fmt::format("{}", offset));
    process::Result r = runner.run(argv, true);
    if (r.error) {
      return Error(fmt::format("sbatch: {}: {}", r.error.Message(), app::outputTail(r.output)));
    }
    // --parsable prints "id" or "id;cluster".
    std::string id = r.output.substr(0, r.output.find_first_of(";\n"));
    s.jobs.push_back(id);
    record += fmt::format("job\t{}\n", id);
  }
  if (Error err = app::writeFile(submissionFile(layout), record)) {
    return err;
  }
  std::string ids;
  for (const std::string& id : s.jobs) {
    ids += (ids.empty() ? "" : ",") + id;
  }
  std::cout << fmt::format("submitted {} book{} as Slurm job {}{}\n", to_run.size(),
                           to_run.size() == 1 ? "" : "s", ids,
                           options.jobs > 0 ? fmt::format(" (at most {} at once)", options.jobs)
                                            : std::string())
            << std::flush;
  collect(books, layout, s, true, results);
  if (!options.wait) {
    return Error();
  }
  std::set<std::size_t> reported;
  for (std::size_t i = 0; i < books.size(); ++i) {
    if ((*results)[i].status != Status::kPending) {
      reported.insert(i);
    }
  }
  bool queued = true;
  for (int round = 0;; ++round) {
    if (stopRequested()) {
      std::cout << fmt::format(
          "stopped waiting; the jobs go on: qeb35-batch --status reads their results, scancel "
          "{} cancels them\n",
          ids);
      break;
    }
    if (round % kQueueEvery == 0) {
      queued = jobsQueued(s.jobs);
    }
    collect(books, layout, s, queued, results);
    for (std::size_t i = 0; i < books.size(); ++i) {
      if ((*results)[i].status != Status::kPending && reported.insert(i).second) {
        std::cout << progressLine(++shown, books.size(), books[i], (*results)[i]) << '\n'
                  << std::flush;
      }
    }
    if (reported.size() == books.size() || !queued) {
      break;
    }
    sleep(kPollSeconds);
  }
  return Error();
}

void slurmStatus(const std::vector<Book>& books, const Layout& layout,
                 std::vector<BookResult>* results) {
  results->assign(books.size(), BookResult());
  Submission s;
  if (!readSubmission(layout, &s)) {
    for (std::size_t i = 0; i < books.size(); ++i) {
      if (!readResult(layout.resultFile(books[i]), &(*results)[i])) {
        (*results)[i].message = "never run";
      }
    }
    return;
  }
  collect(books, layout, s, jobsQueued(s.jobs), results);
}

int runOneTask(const std::string& logs_dir, const std::string& plan_file, std::int64_t index,
               double timeout_seconds) {
  std::string plan;
  Book book;
  if (Error err = app::readFile(plan_file, &plan)) {
    std::cerr << "qeb35-batch: " << err.Message() << '\n';
    return 1;
  }
  if (!planEntry(plan, index, &book)) {
    std::cerr << fmt::format("qeb35-batch: {} has no line {}\n", plan_file, index);
    return 1;
  }
  Layout layout;
  layout.dir = app::dirName(logs_dir);
  BookRun run(layout, book, findQeb35(), timeout_seconds);
  if (run.start()) {
    while (!run.poll()) {
      if (stopRequested()) {
        run.interrupt();
        break;
      }
      usleep(100000);
    }
  }
  std::cout << progressLine(1, 1, book, run.result()) << '\n';
  return 0;
}

}  // namespace batch
