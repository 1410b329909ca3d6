#include <ctime>
#include <ostream>

#include "app/app.h"
#include "app/files.h"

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
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string consoleTime(std::time_t t) {
  return localFormat(t, "%a %b %e %H:%M:%S %Z %Y");
}

void App::logWrite(logType type, const std::vector<std::string>& logs) {
  int level = type >= logTypeInfo && type <= logTypeDebug ? type : logTypeInfo;
  std::string path = joinPath(PathLog, kFiles[level]);
  std::time_t now = clock();
  std::string line = consoleTime(now) + kMarkers[level];
  for (const std::string& part : logs) {
    line += ' ';
    line += part;
  }
  if (Verbose && console != nullptr) {
    *console << line << '\n';
    console->flush();
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    std::string record = localFormat(now, "%Y/%m/%d %H:%M:%S ") + line;
    if (record.empty() || record.back() != '\n') {
      record += '\n';
    }
    // One write per line so that two runs in one folder interleave whole lines.
    (void)!write(fd, record.data(), record.size());
    close(fd);
  }
  qebLogs += line;
  qebLogs += '\n';
}

}  // namespace app
