// Reader corpus: opens each PDF named on the command line the way the survey does (open,
// outline, page count, every page's box), each in a child process held to 30 s of CPU time
// and 2 GB of memory, and prints one line per file:
//
//   ok|refused|crashed|limit <seconds> <peak MB> <path> <message>
//
// bench/reader_corpus.sh builds the set of files (generated shapes, real manuals and damaged
// variants of them) and puts these answers beside `qpdf --check`.

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "pdf/reader.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr rlim_t kCpuSeconds = 30;
constexpr rlim_t kMemoryBytes = rlim_t{2} << 30;
constexpr int64_t kMaxPages = 100000;

void walk(const pdf::Outline& o, int64_t* entries) {
  *entries += 1;
  for (const auto& c : o.Child)
    walk(c, entries);
}

// The child: writes "ok" or "refused" and a message to `fd`, then exits.
[[noreturn]] void survey(const char* path, int fd) {
  std::string line;
  std::unique_ptr<pdf::Reader> r;
  if (Error err = pdf::Open(path, &r)) {
    line = "refused " + err.Message();
  } else {
    try {
      int64_t entries = 0;
      walk(r->Outline(), &entries);
      int64_t n = std::min(r->NumPage(), kMaxPages);
      double area = 0;
      for (int64_t i = 1; i <= n; i++) {
        pdf::Value box = r->Page(i).V.Key("MediaBox");
        area += box.Index(2).Float64() * box.Index(3).Float64();
      }
      line = fmt::format("ok pages={} outline={}{}", n, entries - 1,
                         r->Repaired().empty() ? "" : " repaired");
      (void)area;
    } catch (const std::exception& e) {
      line = std::string("refused ") + e.what();
    }
  }
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  (void)!::write(fd, line.data(), line.size());
  ::_exit(0);
}

// A JSON string of `s` (UTF-8 passed through, control characters escaped).
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void dump(const pdf::Outline& o, int depth) {
  fmt::print("[{}, {}, {}]\n", depth, o.PageNum, jsonString(o.Title));
  for (const auto& c : o.Child)
    dump(c, depth + 1);
}

// --outline FILE: every outline entry below the root, in order, one JSON array a line:
// [depth from 0, page from 1 or 0, title].
int printOutline(const char* path) {
  std::unique_ptr<pdf::Reader> r;
  if (Error err = pdf::Open(path, &r)) {
    fmt::print(stderr, "{}\n", err.Message());
    return 1;
  }
  try {
    for (const auto& c : r->Outline().Child)
      dump(c, 0);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--outline")
    return printOutline(argv[2]);
  for (int i = 1; i < argc; i++) {
    int fds[2];
    if (::pipe(fds) != 0)
      return 1;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      rlimit cpu{kCpuSeconds, kCpuSeconds};
      rlimit mem{kMemoryBytes, kMemoryBytes};
      ::setrlimit(RLIMIT_CPU, &cpu);
      ::setrlimit(RLIMIT_AS, &mem);
      survey(argv[i], fds[1]);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string verdict = "crashed";
    std::string message = out;
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
      verdict = "limit";
    } else if (out.rfind("ok", 0) == 0) {
      verdict = "ok";
      message = out.substr(3);
    } else if (out.rfind("refused ", 0) == 0) {
      verdict = "refused";
      message = out.substr(8);
    } else if (WIFSIGNALED(status)) {
      message = fmt::format("signal {}", WTERMSIG(status));
    }
    fmt::print("{} {:.2f} {} {} {}\n", verdict, secs, ru.ru_maxrss / 1024, argv[i], message);
    std::fflush(stdout);
  }
  return 0;
}
