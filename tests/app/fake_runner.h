#pragma once

// A process runner for tests: records every command and plays a scripted converter.

#include <functional>
#include <string>
#include <vector>

#include "process/process.h"

namespace app {

class FakeProcessRunner : public process::ProcessRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  std::vector<bool> captured;
  /// Called with each argv; fills the result (exit status 0 and no error by default).
  std::function<void(const std::vector<std::string>&, process::Result*)> behaviour;

  process::Result run(const std::vector<std::string>& argv, bool capture) override {
    calls.push_back(argv);
    captured.push_back(capture);
    process::Result r;
    r.exit_status = 0;
    if (behaviour) {
      behaviour(argv, &r);
    }
    return r;
  }
};

}  // namespace app
