#pragma once

// What the programs' entries share: the version switch and the one-line report of a failure.

#include <string_view>

namespace entry {

/// The programs' version banner.
inline constexpr std::string_view kVersionBanner = "QEB 1.5 (3.5) Vavarur 1.3.1";

/// Whether `arg` asks for the version banner: -v, --v, -version or --version.
bool isVersionSwitch(std::string_view arg);

/// Writes `message` on standard error as one line, with the log's date and time in front and
/// control characters written as escapes.
void reportError(std::string_view message);

/// Runs a program's entry `run`; an exception that escapes it is reported as one line and
/// gives status 1, so that no failure ends the program without a word.
int guardedMain(int argc, char** argv, int (*run)(int, char**));

}  // namespace entry
