/*
 * Helpers every program entry shares: spotting a version switch, printing a dated error line on
 * stderr, and running a main so that a thrown std::exception ends with status 1.
 */
#include "app/entry.h"

#include <ctime>
#include <exception>
#include <iostream>

#include "app/app.h"

namespace app {

bool isVersionSwitch(std::string_view arg) {
  return arg == "-v" || arg == "--v" || arg == "-version" || arg == "--version";
}

void reportError(std::string_view message) {
  std::cerr << localFormat(std::time(nullptr), "%Y/%m/%d %H:%M:%S ")
            << escapeControls(message, true) << '\n';
}

// Only exceptions derived from std::exception are caught; anything else still leaves the program.
int guardedMain(int argc, char** argv, int (*run)(int, char**)) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    reportError(e.what());
    return 1;
  }
}

}  // namespace app
