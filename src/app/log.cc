/*
 * Writes run-log messages. Each message has a level that picks both its marker and its file. It is
 * built once in console form with the local time, printed on the console when asked, and appended
 * with a numeric date prefix to its file. It is also added to the collected text, and an info
 * message also becomes the last info step.
 */
#include <ostream>

#include "app/files.h"
#include "app/run_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace app {

namespace {

constexpr const char* kMarkers[] = {" INFO:", " ERROR:", " DEBUG:"};
constexpr const char* kFiles[] = {"convert.log", "convert.error.log", "convert.debug.log"};

}  // namespace

std::string localFormat(std::time_t t, const char* pattern) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit in 128 bytes, so an over-long pattern gives an
  // empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string consoleTime(std::time_t t) {
  return localFormat(t, "%a %b %e %H:%M:%S %Z %Y");
}

RunLog::RunLog(std::function<std::time_t()> clock, std::ostream* console)
    : clock_(std::move(clock)), console_(console) {}

void RunLog::Write(logType type, const std::vector<std::string>& logs, bool echo) {
  // Any value outside info..debug is logged as info, which keeps the index into kMarkers and
  // kFiles within 0..2.
  int level = type >= logTypeInfo && type <= logTypeDebug ? type : logTypeInfo;
  std::string path = joinPath(PathLog, kFiles[level]);
  std::time_t now = clock_();
  std::string line = consoleTime(now) + kMarkers[level];
  for (const std::string& part : logs) {
    line += ' ';
    line += escapeControls(part, true);
  }
  if (echo && console_ != nullptr) {
    *console_ << line << '\n';
    console_->flush();
  }
  // O_NOFOLLOW refuses a log name that is a symbolic link. When the open fails, the file loses the
  // line, but the console and the collected text still get it.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    std::string record = localFormat(now, "%Y/%m/%d %H:%M:%S ") + line;
    if (record.empty() || record.back() != '\n') {
      record += '\n';
    }
    // One write per line so that two runs in one folder interleave whole lines.
    (void)!write(fd, record.data(), record.size());
    close(fd);
  }
  collected_ += line;
  collected_ += '\n';
  if (level == logTypeInfo) {
    last_info_.clear();
    for (const std::string& part : logs) {
      // Unlike the console line, these parts are escaped without keeping line breaks.
      last_info_ += (last_info_.empty() ? "" : " ") + escapeControls(part);
    }
  }
}

}  // namespace app
