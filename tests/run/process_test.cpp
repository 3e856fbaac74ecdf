// The tool as a process among others: closed standard handles, signals
// while it waits for another run, signals ignored by whoever started it,
// and what the command interpreter it starts inherits.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/results_file.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

struct Start {
  int closed = 0;        // bit n set: standard handle n closed
  int ignored = 0;       // a signal ignored when the tool starts
  std::string comspec;   // COMSPEC, empty for the built-in listing
  std::string out_path;  // standard output, when it is not closed
  std::string strace;    // run under it, each getdents64 slowed, when set
};

// Starts the built tool in directory; the caller waits for it.
pid_t StartTool(const std::string& directory, const Start& start) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(directory.c_str()) != 0) ::_exit(127);
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(start.out_path.empty() ? "/dev/null" : start.out_path.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::close(in);
  ::close(out);
  for (int fd = 0; fd < 3; ++fd) {
    if (start.closed & (1 << fd)) ::close(fd);
  }
  if (start.ignored != 0) ::signal(start.ignored, SIG_IGN);
  std::string path = "PATH=/usr/bin:/bin";
  std::string comspec = "COMSPEC=" + start.comspec;
  char* envp[] = {path.data(), start.comspec.empty() ? nullptr : comspec.data(), nullptr};
  if (!start.strace.empty()) {
    const char* traced[] = {start.strace.c_str(), "-f", "-o", "/dev/null", "-e",
                            "inject=getdents64:delay_enter=2000", TOOL_PATH, nullptr};
    ::execve(traced[0], const_cast<char**>(traced), envp);
    ::_exit(127);
  }
  char* argv[] = {const_cast<char*>(TOOL_PATH), nullptr};
  ::execve(TOOL_PATH, argv, envp);
  ::_exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// How many times the process's own thread has gone to sleep.
long Sleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string field; status >> field;) {
    if (field == "voluntary_ctxt_switches:" && status >> field) return std::stol(field);
  }
  return -1;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir_.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
  }
  // Holds the run lock as another run would.
  int HoldLock() {
    int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX));
    return fd;
  }
  test::TempDir dir_;
};

TEST_F(ProcessTest, ClosedStandardHandlesTakeNoFileOfTheRun) {
  std::string table;
  for (int closed = 0; closed < 8; ++closed) {
    Start start;
    start.closed = closed;
    int status = Wait(StartTool(dir_.path(), start));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closed " << closed;
    table = dir_.Read("TRACKS/LAGUNA.HSC");
    // Exactly one more lap each time, never the screen.
    ASSERT_EQ(75u * static_cast<std::size_t>(closed + 1), table.size()) << "closed " << closed;
    EXPECT_EQ(table.substr(0, 75), table.substr(table.size() - 75)) << "closed " << closed;
  }
  EXPECT_EQ("131.077  71.234Marco Vidal", table.substr(0, 26));
}

TEST_F(ProcessTest, ASignalWhileWaitingForTheLockEndsTheRunBySignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int lock = HoldLock();
    pid_t pid = StartTool(dir_.path(), Start{});
    EXPECT_TRUE(test::Eventually([&] { return test::WaitsForALock(pid); })) << strsignal(signal);
    ::kill(pid, signal);
    int status = Wait(pid);
    ::close(lock);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
    EXPECT_EQ((std::vector<std::string>{"TRACKS/LAGUNA.TXT", "results.txt"}), dir_.Files())
        << strsignal(signal);
  }
}

TEST_F(ProcessTest, ASignalIgnoredAtStartStaysIgnored) {
  int lock = HoldLock();
  Start start;
  start.ignored = SIGHUP;  // as under nohup
  pid_t pid = StartTool(dir_.path(), start);
  EXPECT_TRUE(test::Eventually([&] { return test::WaitsForALock(pid); }));
  const long sleeps = Sleeps(pid);
  ::kill(pid, SIGHUP);
  // Two sleeps later the tool has tried the lock again since the signal: a
  // signal taken would have ended its wait.
  test::Eventually([&] { return test::StateOf(pid) == 'Z' || Sleeps(pid) >= sleeps + 2; });
  ::close(lock);
  int status = Wait(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(75u, dir_.Read("TRACKS/LAGUNA.HSC").size());
}

// The signal dispositions and mask of a process, from /proc.
unsigned long long Mask(const std::string& status, const std::string& field) {
  std::size_t at = status.find(field + ":\t");
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 2), 0, 16);
}

TEST_F(ProcessTest, TheInterpreterStartsWithDefaultSignals) {
  dir_.Write("shell.sh",
             // Read by the shell itself: a shell blocks every signal while
             // it forks, which a cat started to read it could see.
             "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done"
             " < /proc/$$/status > status.out\n"
             "printf 'C:\\\\TRACKS\\\\LAGUNA.TXT\\r\\n' > TempTrak.Dat\n");
  dir_.Chmod("shell.sh", 0755);
  Start start;
  start.comspec = dir_.Abs("shell.sh");
  int status = Wait(StartTool(dir_.path(), start));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string proc = dir_.Read("status.out");
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    EXPECT_EQ(0u, Mask(proc, "SigIgn") & (1ull << (signal - 1))) << strsignal(signal);
  EXPECT_EQ(0u, Mask(proc, "SigBlk"));
  EXPECT_EQ(75u, dir_.Read("TRACKS/LAGUNA.HSC").size());
}

TEST_F(ProcessTest, AnInterruptionWhileListingEndsTheRunBeforeTheTable) {
  // The interpreter lists, then waits to be stopped (a minute at most); the
  // run is stopped while it waits for the interpreter.
  dir_.Write("shell.sh",
             "#!/bin/sh\nprintf 'C:\\\\TRACKS\\\\LAGUNA.TXT\\r\\n' > TempTrak.Dat\n"
             "touch listing.started\nexec sleep 60\n");
  dir_.Chmod("shell.sh", 0755);
  Start start;
  start.comspec = dir_.Abs("shell.sh");
  pid_t pid = StartTool(dir_.path(), start);
  EXPECT_TRUE(test::Eventually(
      [&] { return dir_.Exists("listing.started") && test::SleepsIn(pid, SYS_wait4); }));
  ::kill(pid, SIGTERM);
  int status = Wait(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
  // Ended right after the listing: no catalogue from a listing cut short.
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01"));
  EXPECT_FALSE(dir_.Exists("TRACKS/LAGUNA.HSC"));
}

// The threads of a process, by their ids.
std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return tasks;
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') tasks.push_back(e->d_name);
  }
  ::closedir(dir);
  return tasks;
}

// The threads that read folders ahead of the listing's walk take none of
// the run's signals, which stay with the run's own thread: one that comes
// while they read ends the run by it, with no listing left. strace slows
// every folder's read, so that the signal comes while they read.
TEST_F(ProcessTest, ASignalWhileFoldersAreReadAheadEndsTheRunBySignal) {
  std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  for (int i = 0; i < 4000; ++i) dir_.MakeDir("F" + std::to_string(i / 40) + "/G" + std::to_string(i));
  Start start;
  start.strace = strace;
  start.out_path = dir_.Abs("out.txt");
  pid_t tracer = StartTool(dir_.path(), start);
  // The tool, strace's child, once it has more threads than its own. The
  // child is named by its program: strace starts short-lived children of
  // its own to learn what the kernel allows, before it starts the tool.
  char tool_path[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath(TOOL_PATH, tool_path));
  auto is_tool = [&](pid_t pid) {
    char exe[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    return n > 0 && std::string(exe, static_cast<std::size_t>(n)) == tool_path;
  };
  pid_t tool = 0;
  std::vector<std::string> tasks;
  test::Eventually(
      [&] {
        if (tool == 0) {
          std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" +
                                 std::to_string(tracer) + "/children");
          for (pid_t child; children >> child;) {
            if (is_tool(child)) tool = child;
          }
          if (tool == 0) return test::StateOf(tracer) == 'Z';
        }
        tasks = Tasks(tool);
        return tasks.size() >= 2;
      },
      60);
  if (tool == 0) {
    // strace never started the tool (it can be refused the tracing).
    int status = Wait(tracer);
    GTEST_SKIP() << "strace started no tool, status " << status;
  }
  if (tasks.size() < 2) {
    int status = Wait(tracer);
    FAIL() << "no thread started in " << tool << ", status " << status << ": "
           << dir_.Read("out.txt");
  }
  const unsigned long long run_signals =
      (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
  auto blocked = [&](const std::string& task) {
    std::ifstream in("/proc/" + std::to_string(tool) + "/task/" + task + "/status");
    std::stringstream status;
    status << in.rdbuf();
    EXPECT_FALSE(status.str().empty()) << "task " << task << " has ended";
    return Mask(status.str(), "SigBlk") & run_signals;
  };
  const std::string own = std::to_string(tool);
  for (const std::string& task : Tasks(tool)) {
    if (task == own) continue;
    EXPECT_EQ(run_signals, blocked(task)) << task;
  }
  // The run's thread blocks them only while it starts each thread, which
  // under the tracer and a loaded machine can take a while: they must come
  // to stay unblocked (five looks in a row, 100 ms).
  int unblocked = 0;
  test::Eventually(
      [&] {
        unblocked = blocked(own) == 0 ? unblocked + 1 : 0;
        return unblocked == 5;
      },
      60);
  EXPECT_EQ(5, unblocked) << "the run's own thread keeps its signals blocked";
  ::kill(tool, SIGINT);
  int status = Wait(tracer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
  EXPECT_FALSE(dir_.Exists("TEMPTRAK.DAT"));
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01"));
}

TEST_F(ProcessTest, AFailureWhileReadingTheListingRemovesIt) {
  // A line longer than any text ends the run while the listing is read.
  dir_.Write("shell.sh", "#!/bin/sh\nhead -c 40000 /dev/zero | tr '\\0' x > TempTrak.Dat\n");
  dir_.Chmod("shell.sh", 0755);
  Start start;
  start.comspec = dir_.Abs("shell.sh");
  start.out_path = dir_.Abs("out.txt");
  int status = Wait(StartTool(dir_.path(), start));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::string::npos, dir_.Read("out.txt").find("Illegal function call in module"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

TEST_F(ProcessTest, AnEnormousTerminalIsCapped) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, ::grantpt(master));
  ASSERT_EQ(0, ::unlockpt(master));
  std::string slave = ::ptsname(master);
  struct winsize huge = {65535, 65535, 0, 0};
  int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(0, ::ioctl(slave_fd, TIOCSWINSZ, &huge));
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::dup2(slave_fd, 1);
    std::string path = "PATH=/usr/bin:/bin", term = "TERM=xterm";
    char* envp[] = {path.data(), term.data(), nullptr};
    char* argv[] = {const_cast<char*>(TOOL_PATH), nullptr};
    ::execve(TOOL_PATH, argv, envp);
    ::_exit(127);
  }
  ::close(slave_fd);
  std::string screen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) screen.append(buf, n);
  ::close(master);
  int status = Wait(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::string::npos, screen.find("you placed  : "));
  EXPECT_EQ(75u, dir_.Read("TRACKS/LAGUNA.HSC").size());
}

}  // namespace
}  // namespace zh
