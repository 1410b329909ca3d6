/*
 * Helpers every program entry shares: the version-switch test, a timestamped one-line failure
 * report on standard error, and a wrapper that reports any std::exception escaping the entry and
 * returns 1.
 */
#include "common/entry.h"

#include <ctime>
#include <exception>
#include <iostream>

#include "common/controls.h"

namespace entry {

bool isVersionSwitch(std::string_view arg) {
  return arg == "-v" || arg == "--v" || arg == "-version" || arg == "--version";
}

void reportError(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // strftime returns how many bytes it wrote, trailing space included, and 0 when the stamp does
  // not fit.
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::cerr << std::string_view(stamp, n) << controls::Escape(message, true) << '\n';
}

int guardedMain(int argc, char** argv, int (*run)(int, char**)) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    reportError(e.what());
    return 1;
  }
}

}  // namespace entry
