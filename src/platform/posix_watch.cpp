#include "platform/posix_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_entries.h"
#include "platform/posix_system.h"
#include "services/interruption.h"
#include "services/text.h"

#if ZH_LINUX
#include <sys/inotify.h>
#endif

extern char** environ;

namespace zh {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

#if ZH_LINUX
bool SameIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i == b.size() || UpperCaseAscii(a[i]) != UpperCaseAscii(b[i])) return false;
  }
  return i == b.size();
}
#endif

// The tool's own program file, to start it again.
std::string program_path;

std::string ProgramPath() { return ZH_LINUX ? "/proc/self/exe" : program_path; }

class PosixObserver final : public Observer {
 public:
  ~PosixObserver() override {
    StopWatching();
    if (directory_ >= 0) ::close(directory_);
    if (claim_ >= 0) ::close(claim_);
  }

  OsResult LockShared(int seconds) override {
    if (directory_ < 0) directory_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) return OsResult::PathNotFound;
    return WaitForFlock(directory_, LOCK_SH, seconds);
  }

  void Unlock() override {
    if (directory_ >= 0) ::flock(directory_, LOCK_UN);
  }

  bool ClaimWatch() override {
#if ZH_LINUX
    // A name in the abstract socket space, made of the directory's device
    // and inode: no file is made, and the name goes when the process ends.
    struct stat st;
    if (::stat(".", &st) != 0) return true;
    std::string name =
        "zel-hisc-watch-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    claim_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim_ < 0) return true;
    socklen_t length =
        static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(claim_, reinterpret_cast<struct sockaddr*>(&address), length) == 0) return true;
    bool taken = errno == EADDRINUSE;
    ::close(claim_);
    claim_ = -1;
    return !taken;
#else
    // Without abstract sockets a claim would leave a file behind; a second
    // watch is not prevented.
    return true;
#endif
  }

  bool StartWatching() override {
    // The signals to stop are held back, and let through only while the
    // watch waits between runs (pselect), so they never cut a run short;
    // the runs started get them back as usual.
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : kStopSignals) sigaddset(&stop, s);
    ::sigprocmask(SIG_BLOCK, &stop, &old_mask_);
    ::signal(SIGPIPE, SIG_IGN);
    watching_ = true;

    // Keys one at a time, unechoed; Ctrl-C is a key, so it cannot cut a run.
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      struct termios raw = saved_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      terminal_saved_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    keys_open_ = true;

#if ZH_LINUX
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ >= 0 &&
        ::inotify_add_watch(inotify_, ".", IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) <
            0) {
      ::close(inotify_);
      inotify_ = -1;
    }
#endif
    return inotify_ >= 0;
  }

  void StopWatching() override {
    if (!watching_) return;
    watching_ = false;
    if (terminal_saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    terminal_saved_ = false;
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  WatchEvent Wait(const std::string& name, int timeout_ms, char& key) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (PendingInterruption() != 0) return WatchEvent::Stop;
      fd_set ready;
      FD_ZERO(&ready);
      if (keys_open_) FD_SET(STDIN_FILENO, &ready);
      if (inotify_ >= 0) FD_SET(inotify_, &ready);
      struct timespec wait = {};
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        long long ns = std::max<long long>(0, left.count());
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      // The signals held back arrive here, atomically with the wait.
      int n = ::pselect(std::max(STDIN_FILENO, inotify_) + 1, &ready, nullptr, nullptr,
                        timeout_ms >= 0 ? &wait : nullptr, &old_mask_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return WatchEvent::Timeout;
      if (keys_open_ && FD_ISSET(STDIN_FILENO, &ready)) {
        ssize_t got = ::read(STDIN_FILENO, &key, 1);
        if (got == 1) return WatchEvent::Key;
        // The end of the input (or an input that fails) has no more keys.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) keys_open_ = false;
      }
      if (inotify_ >= 0 && FD_ISSET(inotify_, &ready) && Written(name)) return WatchEvent::Written;
    }
  }

  bool RunAgain() override {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : kStopSignals) sigaddset(&defaults, s);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = "zel-hisc";
    char* argv[] = {program, nullptr};
    pid_t pid;
    int e = ::posix_spawn(&pid, ProgramPath().c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (e != 0) return false;
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }

 private:
  // Reads the waiting events; true when one is about the named entry.
  bool Written(const std::string& name) {
#if ZH_LINUX
    alignas(struct inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
      ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return seen;
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        // A lost event may have been about it.
        if ((event->mask & IN_Q_OVERFLOW) != 0) seen = true;
        if (event->len > 0 && SameIgnoringCase(event->name, name)) seen = true;
      }
    }
#else
    (void)name;
    return false;
#endif
  }

  int directory_ = -1;
  int claim_ = -1;
  bool watching_ = false;
  sigset_t old_mask_;
  struct termios saved_;
  bool terminal_saved_ = false;
  bool keys_open_ = false;
  int inotify_ = -1;
};

}  // namespace

std::unique_ptr<Observer> NewPosixObserver() { return std::make_unique<PosixObserver>(); }

void NotePosixProgram(const char* argv0) {
  if (ZH_LINUX) return;
  // A name with a slash is a path (taken before any -C changes directory);
  // a bare name was found on PATH.
  std::string name = argv0 != nullptr ? argv0 : "";
  std::vector<std::string> candidates;
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    for (std::size_t at = 0; at <= dirs.size();) {
      std::size_t end = std::min(dirs.find(':', at), dirs.size());
      candidates.push_back((end > at ? dirs.substr(at, end - at) : ".") + "/" + name);
      at = end + 1;
    }
  }
  for (const std::string& c : candidates) {
    char real[PATH_MAX];
    if (::access(c.c_str(), X_OK) == 0 && ::realpath(c.c_str(), real) != nullptr) {
      program_path = real;
      return;
    }
  }
}

}  // namespace zh
