#include "process/process.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The child is made with fork and runs only async-signal-safe calls until execvp. When exec
// fails, the child writes errno into a close-on-exec pipe and exits; the parent reads that
// pipe to its end first: end of file without data means the exec succeeded. So "cannot be
// started" and "ended with status N" are never confused, whatever status the program uses.

namespace process {
namespace {

// What the interrupt handler reads and writes: lock-free atomics only.
std::atomic<int> caught_signal{0};
std::atomic<pid_t> waited_child{0};

void onInterrupt(int sig) {
  caught_signal.store(sig);
  if (pid_t pid = waited_child.load(); pid > 0) {
    (void)::kill(pid, SIGTERM);
  }
}

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

std::string startError(const std::string& name, int err) {
  std::string reason;
  if (err == ENOENT && name.find('/') == std::string::npos) {
    reason = "executable file not found in $PATH";
  } else {
    reason = std::strerror(err);
  }
  return "exec: \"" + name + "\": " + reason;
}

}  // namespace

std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    default:
      return "signal " + std::to_string(sig);
  }
}

namespace {

/// Moves `fd` to a number above 2, so that placing the standard streams cannot overwrite it.
/// The copy is close-on-exec. Async-signal-safe.
int raiseFd(int fd) {
  if (fd > 2) {
    return fd;
  }
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

/// Marks every descriptor from 3 upward close-on-exec, so nothing of ours (nor a descriptor
/// opened elsewhere without O_CLOEXEC) reaches the program. Async-signal-safe.
void closeOnExecFrom3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  // Kernels before 5.11 lack the flag: walk the descriptor table instead.
  struct rlimit limit;
  rlim_t max = 1 << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < max) {
    max = limit.rlim_cur;
  }
  for (int fd = 3; static_cast<rlim_t>(fd) < max; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
}

/// Reports errno to the parent and ends the child; a failed chdir is reported negated.
[[noreturn]] void childFail(int err_fd, bool in_chdir = false) {
  int err = in_chdir ? -errno : errno;
  ssize_t n;
  do {
    n = ::write(err_fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

/// The child's side: places the standard streams, then execs. Never returns. With `cwd` it
/// changes there first; with `own_group` it leads a process group of its own.
[[noreturn]] void child(char* const* argv, pid_t parent, int in_fd, int out_fd, int err_fd,
                        const char* cwd = nullptr, bool own_group = false,
                        const std::vector<int>* shared = nullptr) {
  // A program must not outlive us, writing into a book whose lock is already free: when we end
  // in any way, a kill included, it is told to end (TERM, which docker passes on to its
  // container). A parent that ended before this line is seen by the changed parent id.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
    ::_exit(127);
  }
  err_fd = raiseFd(err_fd);
  if (err_fd < 0) {
    ::_exit(127);
  }
  if (own_group && ::setpgid(0, 0) != 0) {
    childFail(err_fd);
  }
  if (cwd != nullptr && ::chdir(cwd) != 0) {
    childFail(err_fd, true);
  }
  in_fd = raiseFd(in_fd);
  if (in_fd < 0) {
    childFail(err_fd);
  }
  out_fd = raiseFd(out_fd);
  if (out_fd < 0) {
    childFail(err_fd);
  }
  // dup2 onto a different number clears close-on-exec on the copy.
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) {
    childFail(err_fd);
  }
  closeOnExecFrom3();
  if (shared != nullptr) {
    for (int fd : *shared) {
      (void)::fcntl(fd, F_SETFD, 0);
    }
  }
  // The program starts with the default signal state, whatever this process has set up.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvp(argv[0], argv);
  childFail(err_fd);
}

/// Reads `fd` to its end into `out` (or discards when `out` is null).
bool readAll(int fd, std::string* out, int& err) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out != nullptr) {
        out->append(buf, static_cast<size_t>(n));
      }
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      err = errno;
      return false;
    }
  }
}

bool waitChild(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

/// execvp's argument array over `argv`, ended by a null pointer. Made before fork: the child
/// may not allocate.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  return args;
}

/// The failure that a wait status shows, none for status 0; `exit_status` gets the status of a
/// program that exited.
Error statusError(int status, int* exit_status) {
  if (WIFEXITED(status)) {
    *exit_status = WEXITSTATUS(status);
    if (*exit_status != 0) {
      return Error("exit status " + std::to_string(*exit_status));
    }
  } else if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) {
      text += " (core dumped)";
    }
    return Error(text);
  }
  return Error();
}

}  // namespace

Result PosixRunner::run(const std::vector<std::string>& argv, bool capture) {
  Result result;
  if (argv.empty()) {
    result.error = Error("exec: no command");
    return result;
  }
  const std::string& name = argv[0];

  std::vector<char*> args = execArgs(argv);

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) {
    result.error = Error(ErrorCode::kIO, startError(name, errno));
    return result;
  }
  Fd out_read, out_write, err_read, err_write;
  if ((capture && !makePipe(out_read, out_write)) || !makePipe(err_read, err_write)) {
    result.error = Error(ErrorCode::kIO, startError(name, errno));
    return result;
  }

  if (int sig = Interrupted(); sig != 0) {
    result.error = Error("signal: " + SignalName(sig));
    return result;
  }
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = Error(ErrorCode::kIO, startError(name, errno));
    return result;
  }
  if (pid == 0) {
    child(args.data(), parent, null_fd.get(), capture ? out_write.get() : null_fd.get(),
          err_write.get(), nullptr, false, &shared_);
  }
  waited_child.store(pid);
  // A signal that came between the check above and the store has not reached the program.
  if (Interrupted() != 0) {
    (void)::kill(pid, SIGTERM);
  }

  // Only the child may hold the write ends now, or the reads below would never see the end.
  out_write.reset();
  err_write.reset();
  null_fd.reset();

  int exec_errno = 0;
  std::string exec_report;
  int read_err = 0;
  bool report_ok = readAll(err_read.get(), &exec_report, read_err);
  err_read.reset();
  if (report_ok && exec_report.size() >= sizeof exec_errno) {
    std::memcpy(&exec_errno, exec_report.data(), sizeof exec_errno);
  }

  bool output_ok = true;
  if (capture && exec_errno == 0) {
    output_ok = readAll(out_read.get(), &result.output, read_err);
  }
  out_read.reset();

  int status = 0;
  bool waited = waitChild(pid, status);
  waited_child.store(0);
  if (!waited) {
    result.error = Error(ErrorCode::kIO, std::string("wait: ") + std::strerror(errno));
    return result;
  }
  if (!report_ok) {
    result.error = Error(ErrorCode::kIO, startError(name, read_err));
    return result;
  }
  if (exec_errno != 0) {
    result.output.clear();
    result.error = Error(ErrorCode::kIO, startError(name, exec_errno));
    return result;
  }
  result.error = statusError(status, &result.exit_status);
  if (!result.error && !output_ok) {
    result.error = Error(std::string("read output: ") + std::strerror(read_err));
  }
  return result;
}

Error Start(const std::vector<std::string>& argv, const StartOptions& options, Child* out) {
  if (argv.empty()) {
    return Error("exec: no command");
  }
  const std::string& name = argv[0];
  std::vector<char*> args = execArgs(argv);

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) {
    return Error(ErrorCode::kIO, startError(name, errno));
  }
  Fd out_fd;
  if (!options.output_path.empty()) {
    out_fd.reset(
        ::open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out_fd.get() < 0) {
      return Error(ErrorCode::kIO, options.output_path + ": " + std::strerror(errno));
    }
  }
  Fd err_read, err_write;
  if (!makePipe(err_read, err_write)) {
    return Error(ErrorCode::kIO, startError(name, errno));
  }
  const char* cwd = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    return Error(ErrorCode::kIO, startError(name, errno));
  }
  if (pid == 0) {
    child(args.data(), parent, null_fd.get(), out_fd.get() >= 0 ? out_fd.get() : null_fd.get(),
          err_write.get(), cwd, true);
  }
  // Set here too, so the group exists before this returns whatever the child has done yet.
  (void)::setpgid(pid, pid);
  err_write.reset();
  std::string exec_report;
  int read_err = 0;
  (void)readAll(err_read.get(), &exec_report, read_err);
  int exec_errno = 0;
  if (exec_report.size() >= sizeof exec_errno) {
    std::memcpy(&exec_errno, exec_report.data(), sizeof exec_errno);
  }
  Child started;
  started.pid_ = pid;
  if (exec_errno != 0) {
    (void)started.stop(0);
    if (exec_errno < 0) {
      return Error(ErrorCode::kIO,
                   "chdir " + options.working_dir + ": " + std::strerror(-exec_errno));
    }
    return Error(ErrorCode::kIO, startError(name, exec_errno));
  }
  *out = std::move(started);
  return Error();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      (void)stop(1000);
    }
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    (void)stop(1000);
  }
}

bool Child::poll(Exit* exit) {
  if (pid_ <= 0) {
    return true;
  }
  int status = 0;
  struct rusage usage {};
  pid_t r;
  do {
    r = ::wait4(pid_, &status, WNOHANG, &usage);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    return false;
  }
  pid_ = -1;
  if (r < 0) {
    exit->error = Error(ErrorCode::kIO, std::string("wait: ") + std::strerror(errno));
    return true;
  }
  exit->error = statusError(status, &exit->exit_status);
  exit->peak_memory_kb = usage.ru_maxrss;
  return true;
}

void Child::signalGroup(int sig) {
  if (pid_ > 0) {
    (void)::kill(-pid_, sig);
  }
}

Exit Child::stop(int grace_ms) {
  Exit exit;
  signalGroup(SIGTERM);
  for (int waited = 0; !poll(&exit); waited += 10) {
    if (waited >= grace_ms) {
      signalGroup(SIGKILL);
      // Bounded: a killed program ends; poll reaps it.
      while (!poll(&exit)) {
        ::usleep(10000);
      }
      break;
    }
    ::usleep(10000);
  }
  return exit;
}

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  (void)::sigaction(SIGINT, &sa, nullptr);
  (void)::sigaction(SIGTERM, &sa, nullptr);
}

int Interrupted() {
  return caught_signal.load();
}

}  // namespace process
