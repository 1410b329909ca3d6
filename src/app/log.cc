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

std::string escapeControls(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  auto hex = [&out](unsigned char c) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n' && keep_lines) {
        out += '\n';
      } else if (c == '\t' && keep_lines) {
        out += '\t';
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        hex(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A multi-byte sequence passes when it is well-formed UTF-8 and not a C1 control
    // (U+0080..U+009F, which terminals take as commands); any other byte is written as \xNN.
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    bool ok = len > 0 && i + len <= s.size() && c < 0xf5;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    }
    if (ok) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
          (c == 0xf4 && c1 >= 0x90) || (c == 0xc2 && c1 < 0xa0)) {
        ok = false;  // overlong, surrogate, beyond U+10FFFF, or C1
      }
    }
    if (!ok) {
      hex(c);
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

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

RunLog::RunLog(std::function<std::time_t()> clock, std::ostream* console)
    : clock_(std::move(clock)), console_(console) {}

void RunLog::Write(logType type, const std::vector<std::string>& logs, bool echo) {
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
  collected_ += line;
  collected_ += '\n';
}

}  // namespace app
