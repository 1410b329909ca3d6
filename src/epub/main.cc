// qeb35-epub: argv -> MakeEpub -> exit status.

#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "app/app.h"
#include "epub/epub.h"

namespace {

void report(std::string_view message) {
  std::cerr << app::localFormat(std::time(nullptr), "%Y/%m/%d %H:%M:%S ")
            << app::escapeControls(message, true) << '\n';
}

int run(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "-v" || arg == "--v" || arg == "-version" || arg == "--version") {
    std::cout << app::kVersionBanner << '\n';
    return 0;
  }
  if (argc != 2 || arg.size() < 4 || arg.compare(arg.size() - 4, 4, ".pdf") != 0) {
    report("Указан не PDF-файл");
    return 1;
  }
  if (Error err = epub::MakeEpub(arg, std::time(nullptr))) {
    report(err.Message());
    return 1;
  }
  std::cout << epub::EpubPath(arg) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    report(e.what());
    return 1;
  }
}
