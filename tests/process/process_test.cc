// Tests of process::PosixRunner: argument passing, combined output, statuses, start failures.
#include "process/process.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using process::PosixRunner;
using process::Result;

Result sh(const std::string& script, bool capture = true) {
  PosixRunner runner;
  return runner.run({"sh", "-c", script}, capture);
}

TEST(PosixRunnerTest, CombinedOutputKeepsWriteOrder) {
  Result r = sh("echo a; echo b >&2; echo c; printf d >&2");
  EXPECT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "a\nb\nc\nd");
}

TEST(PosixRunnerTest, ArgumentsReachTheProgramUnchanged) {
  PosixRunner runner;
  Result r = runner.run(
      {"sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", ";", "*", "", "'q'", "Глава"},
      true);
  EXPECT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.output, "a b|$HOME|;|*||'q'|Глава|");
}

TEST(PosixRunnerTest, ExitStatuses) {
  struct Case {
    const char* script;
    int status;
    const char* error;
    const char* output;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"echo partial; exit 3", 3, "exit status 3", "partial\n"},
      {"exit 1", 1, "exit status 1", ""},
      {"exit 127", 127, "exit status 127", ""},
      {"exit 255", 255, "exit status 255", ""},
      {"echo x; kill -9 $$", -1, "signal: killed", "x\n"},
      {"kill -TERM $$", -1, "signal: terminated", ""},
      {"kill -USR1 $$", -1, "signal: user defined signal 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result r = sh(c.script);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.error.Message(), c.error);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(PosixRunnerTest, ProgramThatCannotBeStarted) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  };
  const Case cases[] = {
      {{"qeb-no-such-program-4711"},
       "exec: \"qeb-no-such-program-4711\": executable file not found in $PATH"},
      {{"/nonexistent/dir/docker", "run"},
       "exec: \"/nonexistent/dir/docker\": No such file or directory"},
      // A folder is found but cannot be executed.
      {{"/tmp"}, "exec: \"/tmp\": Permission denied"},
      {{}, "exec: no command"},
  };
  PosixRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (bool capture : {true, false}) {
      Result r = runner.run(c.argv, capture);
      EXPECT_EQ(r.error.Message(), c.error);
      EXPECT_EQ(r.exit_status, -1);
      EXPECT_EQ(r.output, "");
    }
  }
}

TEST(PosixRunnerTest, MissingProgramIsSearchedOnPath) {
  // A program found through PATH runs, one that is not there is reported as not found.
  const char* old = getenv("PATH");
  std::string saved = old != nullptr ? old : "";
  setenv("PATH", "/nonexistent", 1);
  Result missing = sh("exit 0");
  setenv("PATH", "/nonexistent:/bin:/usr/bin", 1);
  Result found = sh("exit 0");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(missing.error.Message(), "exec: \"sh\": executable file not found in $PATH");
  EXPECT_FALSE(found.error) << found.error.Message();
}

TEST(PosixRunnerTest, LargeOutputIsReadCompletely) {
  // Far beyond the pipe's buffer: the child blocks unless the parent keeps reading.
  const size_t size = 24u << 20;
  Result r = sh("yes abcdefg | head -c " + std::to_string(size) + "; echo tail >&2");
  ASSERT_FALSE(r.error) << r.error.Message();
  ASSERT_EQ(r.output.size(), size + 5);
  EXPECT_EQ(r.output.substr(0, 16), "abcdefg\nabcdefg\n");
  EXPECT_EQ(r.output.substr(size - 8), "abcdefg\ntail\n");
}

TEST(PosixRunnerTest, OutputWrittenAfterTheProgramEndedIsCollected) {
  // A background child keeps the pipe open after the shell has exited.
  Result r = sh("echo first; (sleep 0.3; echo late) & exit 0");
  EXPECT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.output, "first\nlate\n");
}

TEST(PosixRunnerTest, DiscardedOutputGoesToDevNull) {
  Result r =
      sh("echo out; echo err >&2; "
         "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/2)\" = "
         "/dev/null ]",
         false);
  EXPECT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(sh("exit 4", false).error.Message(), "exit status 4");
}

TEST(PosixRunnerTest, StandardInputIsEmpty) {
  Result r = sh("cat; readlink /proc/$$/fd/0");
  EXPECT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.output, "/dev/null\n");
}

TEST(PosixRunnerTest, NoDescriptorLeaksIntoTheChild) {
  // Opened without O_CLOEXEC, as a careless library might do; numbered high so that it does
  // not collide with the descriptor the shell's glob uses.
  int low = open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 0);
  int leaky = fcntl(low, F_DUPFD, 50);
  close(low);
  ASSERT_GE(leaky, 50);
  int fds_before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Result r = sh("for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done");
  int fds_after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(leaky);
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.output.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(0, 6), "0\n1\n2\n");
  // The runner itself closes what it opened.
  EXPECT_EQ(fds_after, fds_before + 1);
  close(fds_before);
  close(fds_after);
}

extern "C" void onAlarm(int) {}

TEST(PosixRunnerTest, InterruptedReadsAndWaitsAreResumed) {
  // A timer without SA_RESTART interrupts read and waitpid over and over.
  struct sigaction action = {};
  action.sa_handler = onAlarm;
  sigemptyset(&action.sa_mask);
  struct sigaction old_action;
  ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
  struct itimerval timer = {{0, 500}, {0, 500}};
  struct itimerval old_timer;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, &old_timer), 0);

  // The program closes its output before it ends, so the wait is interrupted too.
  Result r = sh("echo a; sleep 0.2; echo b >&2; exec >/dev/null 2>&1; sleep 0.2; exit 2");

  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  EXPECT_EQ(r.output, "a\nb\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.error.Message(), "exit status 2");
}

TEST(PosixRunnerTest, WorksWithStandardStreamsClosed) {
  // With 0, 1 and 2 closed in this process, the runner's own pipes get those numbers.
  int saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved[i], 0);
  }
  for (int i = 0; i < 3; ++i) {
    close(i);
  }
  Result ok = sh("echo a; echo b >&2");
  PosixRunner runner;
  Result not_found = runner.run({"qeb-no-such-program-4711"}, true);
  for (int i = 0; i < 3; ++i) {
    dup2(saved[i], i);
    close(saved[i]);
  }
  EXPECT_FALSE(ok.error) << ok.error.Message();
  EXPECT_EQ(ok.output, "a\nb\n");
  EXPECT_EQ(not_found.error.Message(),
            "exec: \"qeb-no-such-program-4711\": executable file not found in $PATH");
}

// Start: a program beside us, in a folder and process group of its own.

// A program must end with the process that ran it, however that ends: here the runner's
// process is killed outright while the program sleeps. This test adopts the orphan (as a child
// subreaper) so that it can see how the program ended.
TEST(PosixRunnerTest, ProgramEndsWhenItsRunnerIsKilled) {
  testing_support::TempDir tmp;
  const std::string pid_file = tmp.Sub("pid");
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t runner_pid = ::fork();
  ASSERT_GE(runner_pid, 0);
  if (runner_pid == 0) {
    PosixRunner runner;
    (void)runner.run({"sh", "-c",
                      "echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file +
                          " && exec sleep 30"},
                     false);
    ::_exit(0);
  }
  pid_t program = 0;
  for (int i = 0; i < 500 && program == 0; i++) {
    program = static_cast<pid_t>(std::atoi(testing_support::ReadFileOrEmpty(pid_file).c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(program, 0) << "the program did not start";
  ASSERT_EQ(::kill(runner_pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner_pid, &status, 0), runner_pid);
  // The orphan is ours now; it must end by itself, long before its 30 s sleep would.
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; i++) {
    ended = ::waitpid(program, &status, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(program, SIGKILL);
    ::waitpid(program, &status, 0);
  }
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, program) << "the program outlived its runner";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(StartTest, RunsInItsFolderWritesItsOutputFileAndMeasuresMemory) {
  testing_support::TempDir tmp;
  process::StartOptions options;
  options.working_dir = tmp.path();
  options.output_path = tmp.Sub("out");
  process::Child child;
  // 20 MB held at once: the peak is at least that.
  ASSERT_FALSE(process::Start(
      {"sh", "-c", "pwd; echo err >&2; x=$(head -c 20000000 /dev/zero | tr '\\0' a); exit 3"},
      options, &child));
  process::Exit exit;
  while (!child.poll(&exit)) {
    usleep(10000);
  }
  EXPECT_EQ(exit.exit_status, 3);
  EXPECT_EQ(exit.error.Message(), "exit status 3");
  EXPECT_GE(exit.peak_memory_kb, 20000000 / 1024);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(tmp.Sub("out")), tmp.path() + "\nerr\n");
}

TEST(StartTest, FailuresToStartAreTold) {
  testing_support::TempDir tmp;
  process::Child child;
  process::StartOptions options;
  EXPECT_EQ(process::Start({"no-such-program-qeb"}, options, &child).Message(),
            "exec: \"no-such-program-qeb\": executable file not found in $PATH");
  options.working_dir = tmp.Sub("missing");
  EXPECT_EQ(process::Start({"true"}, options, &child).Message(),
            "chdir " + tmp.Sub("missing") + ": No such file or directory");
  EXPECT_FALSE(child.running());
}

TEST(StartTest, StopEndsTheProgramAndWhatItStarted) {
  testing_support::TempDir tmp;
  process::StartOptions options;
  process::Child child;
  // The shell ignores TERM, so KILL is needed; its background child goes with the group.
  ASSERT_FALSE(process::Start(
      {"sh", "-c", "trap '' TERM; sleep 30 & echo $! > " + tmp.Sub("pid") + "; wait"}, options,
      &child));
  std::string pid;
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    usleep(10000);
    pid = testing_support::ReadFileOrEmpty(tmp.Sub("pid"));
  }
  ASSERT_FALSE(pid.empty());
  process::Exit exit = child.stop(200);
  EXPECT_EQ(exit.error.Message(), "signal: killed");
  EXPECT_FALSE(child.running());
  usleep(50000);
  // Gone, or a zombie waiting for whoever adopted it.
  std::string stat =
      testing_support::ReadFileOrEmpty("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
  std::size_t paren = stat.rfind(") ");
  EXPECT_TRUE(stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z'))
      << "the background sleep outlived its group: " << stat;
}

}  // namespace
