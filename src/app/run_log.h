#pragma once

// The run log: every message of a run goes to one of three files in the working folder, to the
// console when asked, and into the collected text that the run returns.

#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/controls.h"

namespace app {

/// The folder of the log files: the working folder (a build-time default).
inline constexpr std::string_view PathLog = "./";

enum logType { logTypeInfo = 0, logTypeError = 1, logTypeDebug = 2 };

class RunLog {
 public:
  /// A log that reads the local time from `clock` and echoes on `console` (none when null).
  RunLog(std::function<std::time_t()> clock, std::ostream* console);

  /// Writes one message of level `type` made of the text parts `logs`, joined with blanks;
  /// `echo` prints it on the console as well. Never fails: a log file that cannot be written
  /// loses the line.
  void Write(logType type, const std::vector<std::string>& logs, bool echo);
  /// The console form of every message so far, each followed by a newline (`qebLogs`).
  const std::string& Collected() const { return collected_; }
  /// The local time as the log reads it.
  std::time_t Now() const { return clock_(); }
  /// The last message at info level: the step the run is at ("Create spinArray...").
  const std::string& LastInfo() const { return last_info_; }

 private:
  std::function<std::time_t()> clock_;
  std::ostream* console_;
  std::string collected_;
  std::string last_info_;
};

/// `s` with its control characters escaped (controls::Escape), the name the application uses.
inline std::string escapeControls(std::string_view s, bool keep_lines = false) {
  return controls::Escape(s, keep_lines);
}

/// Local time in the log's console form ("Fri Mar  5 10:11:12 MSK 2021").
std::string consoleTime(std::time_t t);
/// Local time `t` formatted by the strftime `pattern`.
std::string localFormat(std::time_t t, const char* pattern);

}  // namespace app
