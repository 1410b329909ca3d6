#pragma once

#include <string>
#include <vector>

#include "common/error.h"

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
};

/// The real runner: fork/exec, no shell. The child gets /dev/null as standard input, and no
/// descriptor of ours beyond 0, 1 and 2. With capture, standard output and standard error
/// share one pipe, which is read until every writer has closed it (also a background process
/// that the program left behind), then the program is reaped.
class PosixRunner : public ProcessRunner {
 public:
  Result run(const std::vector<std::string>& argv, bool capture) override;
};

}  // namespace process
