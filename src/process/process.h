#pragma once

#include <string>
#include <vector>

#include "common/error.h"

#include <sys/types.h>

namespace process {

/// The outcome of one program run.
struct Result {
  int exit_status = -1;  ///< the program's exit status; -1 when it did not start or was killed
  std::string output;    ///< stdout and stderr together, in the order written (only when captured)
  Error error;           ///< set when the program could not be started or ended with status != 0
};

/// Starts programs with an argument list (no shell) and waits for them.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Runs argv[0] (looked up on PATH when it holds no slash) with argv, waits for it to end.
  /// With `capture` the combined output is collected; otherwise it is discarded.
  /// Error texts: `exec: "prog": <reason>` when it cannot be started (for a name not found on
  /// PATH the reason is "executable file not found in $PATH"), `exit status N` for a non-zero
  /// exit, `signal: killed` (or the signal's name) when a signal ended it.
  virtual Result run(const std::vector<std::string>& argv, bool capture) = 0;
  /// Keeps the descriptor `fd` open in every program started from now on, so that what it
  /// holds (a lock) is held as long as any of them runs. Runners that start no processes
  /// ignore it.
  virtual void ShareDescriptor(int fd) { (void)fd; }
};

/// The real runner: fork/exec, no shell. The child gets /dev/null as standard input, and no
/// descriptor of ours beyond 0, 1 and 2. With capture, standard output and standard error
/// share one pipe, which is read until every writer has closed it (also a background process
/// that the program left behind), then the program is reaped.
class PosixRunner : public ProcessRunner {
 public:
  Result run(const std::vector<std::string>& argv, bool capture) override;
  void ShareDescriptor(int fd) override { shared_.push_back(fd); }

 private:
  std::vector<int> shared_;
};

/// Makes SIGINT and SIGTERM end the run in order instead of ending this process at once: the
/// program that PosixRunner::run waits for is told to end (TERM), no further program starts,
/// and the signal is kept for `Interrupted`, so that the caller can put things back first.
void CatchInterrupts();
/// The signal caught since CatchInterrupts, 0 when none.
int Interrupted();
/// The name of signal `sig` as the error texts give it ("interrupt", "terminated").
std::string SignalName(int sig);

/// How to start a program that runs beside us (`Start`).
struct StartOptions {
  std::string working_dir;  ///< the program's working folder; empty: ours
  std::string output_path;  ///< its stdout and stderr go to this file, made anew; empty: dropped
};

/// How a started program ended.
struct Exit {
  int exit_status = -1;     ///< as in Result
  Error error;              ///< as in Result
  long peak_memory_kb = 0;  ///< the largest resident set of the program or of a descendant it
                            ///< waited for (getrusage's ru_maxrss)
};

/// A program started by `Start`, in a process group of its own so that it can be stopped with
/// everything it started. Ending it is the owner's work: the destructor stops a program still
/// running (TERM, then KILL) and reaps it, so none is left behind.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool running() const { return pid_ > 0; }
  /// Checks without waiting: true once the program has ended, with `exit` filled.
  bool poll(Exit* exit);
  /// Sends `sig` to the program's process group.
  void signalGroup(int sig);
  /// Stops the whole group: TERM, then KILL when it is not gone after `grace_ms`; reaps it.
  Exit stop(int grace_ms);

 private:
  friend Error Start(const std::vector<std::string>& argv, const StartOptions& options, Child* out);
  pid_t pid_ = -1;
};

/// Starts argv[0] (looked up on PATH when it holds no slash) and returns once it runs, with
/// /dev/null as standard input. Fails with the texts of ProcessRunner::run when it cannot be
/// started, or when the working folder or output file cannot be used.
Error Start(const std::vector<std::string>& argv, const StartOptions& options, Child* out);

}  // namespace process
