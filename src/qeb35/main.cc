// The entry: argument check, version switch, exit status.

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/convertor.h"
#include "app/entry.h"
#include "common/heap.h"
#include "process/process.h"

#include <sys/stat.h>

namespace {

using app::reportError;

int run(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  if (app::isVersionSwitch(arg)) {
    std::cout << app::kVersionBanner << '\n';
    return 0;
  }
  if (arg.size() < 4 || arg.compare(arg.size() - 4, 4, ".pdf") != 0) {
    reportError("Указан не PDF-файл");
    return 1;
  }
  struct stat st;
  if (stat(arg.c_str(), &st) != 0) {
    reportError(std::string("Ошибка получения информации о пути: ") + std::strerror(errno));
    return 1;
  }
  std::unique_ptr<app::App> qeb35app;
  if (Error err = app::New(arg, true, true, false, &qeb35app)) {
    reportError("Ошибка: " + err.Message());
    return 1;
  }
  if (Error err = app::converterFromEnvironment(&qeb35app->converter)) {
    reportError(err.Message());
    return 1;
  }
  // Ctrl-C or a TERM stops the converter and lets the run put the previous book back.
  process::CatchInterrupts();
  Error err;
  (void)qeb35app->Run(&err);
  if (err) {
    reportError(err.Message());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  heap::KeepLargeBlocks();  // every page document is parsed and written whole
  return app::guardedMain(argc, argv, run);
}
