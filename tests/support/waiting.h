#ifndef TESTS_SUPPORT_WAITING_H_
#define TESTS_SUPPORT_WAITING_H_

// Waits for a condition, and the signs in /proc that a process has come to
// wait somewhere: a test that must show something does not happen waits
// for the program to reach that state, never for a time.

#include <chrono>
#include <functional>
#include <thread>

#ifdef __linux__
#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#endif

namespace zh::test {

// Polls until done() holds, for at most the given seconds; whether it came.
// The deadline is for a slow machine under load: far more than it takes.
inline bool Eventually(const std::function<bool()>& done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#ifdef __linux__
// The state of the process's own thread as /proc gives it: 'R' running,
// 'S' sleeping, 'T' stopped, 'Z' ended and not yet waited for, ...; 0 when
// it is gone.
inline char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

// Whether the process's own thread sleeps in the system call numbered
// `call` (SYS_read, ...), with `first` as the call's first argument unless
// that is -1. A stopped thread does not count: it shows the call it was
// stopped in. Reading the call needs the right to trace the process;
// where it is not given (Yama's ptrace scope, for a process that is not
// the test's child), sleeping is the only sign there is.
inline bool SleepsIn(pid_t pid, long call, long long first = -1) {
  const char state = StateOf(pid);
  if (state != 'S' && state != 'D') return false;
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                        "/syscall");
  std::string number, argument;
  if (!(syscall >> number)) return true;  // refused when read, not at the open
  syscall >> argument;
  if (number == "running" || std::stol(number) != call) return false;
  return first == -1 || std::stoll(argument, nullptr, 16) == first;
}

// Whether the tool's process sleeps between its tries at a lock, the one
// pause it makes.
inline bool WaitsForALock(pid_t pid) {
  return SleepsIn(pid, SYS_clock_nanosleep) || SleepsIn(pid, SYS_nanosleep);
}

// The built tool's process that works in directory, 0 when there is none.
inline pid_t ToolIn(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path where = fs::canonical(directory, ec), tool = fs::canonical(TOOL_PATH, ec);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(e.path() / "exe", gone) == tool &&
        fs::read_symlink(e.path() / "cwd", gone) == where)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}
#endif

}  // namespace zh::test

#endif  // TESTS_SUPPORT_WAITING_H_
