// qeb35-epub: argv -> MakeEpub -> exit status.

#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "common/controls.h"
#include "common/entry.h"
#include "epub/epub.h"

namespace {

using entry::reportError;

// Takes exactly one argument and returns the exit status: 0 after printing the version banner or
// the new EPUB's path, 1 after reporting a refused argument or a failed build.
int run(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  if (entry::isVersionSwitch(arg)) {
    std::cout << entry::kVersionBanner << '\n';
    return 0;
  }
  // The suffix test is case-sensitive, so "book.PDF" is refused; the size check comes first so
  // compare never starts before the beginning of a name shorter than four characters.
  if (argc != 2 || arg.size() < 4 || arg.compare(arg.size() - 4, 4, ".pdf") != 0) {
    reportError("Указан не PDF-файл");
    return 1;
  }
  // The modification date is the current time, and both the error message and the printed path go
  // through controls::Escape before they reach the terminal.
  if (Error err = epub::MakeEpub(arg, std::time(nullptr))) {
    reportError(controls::Escape(err.Message()));
    return 1;
  }
  std::cout << controls::Escape(epub::EpubPath(arg)) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return entry::guardedMain(argc, argv, run);
}
