#include "app/entry.h"

#include <ctime>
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

}  // namespace app
