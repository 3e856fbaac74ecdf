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
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/interruption.h"
#include "platform/posix_entries.h"
#include "platform/posix_platform.h"
#include "platform/posix_system.h"
#include "platform/run_outcome.h"

#if ZH_LINUX
#include <sys/inotify.h>
#endif

extern char** environ;

namespace zh {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The environment variable that names the outcome channel's descriptor.
constexpr char kOutcomeVariable[] = "ZEL_HISC_OUTCOME_FD";
// Room for the longest outcome a run writes, in one read.
constexpr std::size_t kOutcomeBytes = 128;
// In the background the foreground is looked at again this often.
constexpr int kBackgroundLookMs = 500;

// The write end of the outcome channel, in a run a watch started.
int outcome_fd = -1;

void OnContinue(int) {}

// A score table's name: it ends in ".hsc" in any letter case.
[[maybe_unused]] bool IsTable(const char* name) {
  std::size_t n = std::strlen(name);
  return n > 4 && CompareIgnoringCase(std::string(name + n - 4), ".hsc") == 0;
}

// The tool's own program file, to start it again.
std::string program_path;

std::string ProgramPath() { return ZH_LINUX ? "/proc/self/exe" : program_path; }

class PosixObserver final : public Observer {
 public:
  ~PosixObserver() override {
    StopWatching();
    directory_.reset();
    claim_.reset();
  }

  OsResult LockShared(int seconds) override {
    if (!directory_) directory_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_) return OsResult::PathNotFound;
    return WaitForFlock(directory_.get(), LOCK_SH, seconds);
  }

  void Unlock() override {
    if (directory_) ::flock(directory_.get(), LOCK_UN);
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
    claim_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!claim_) return true;
    socklen_t length =
        static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(claim_.get(), reinterpret_cast<struct sockaddr*>(&address), length) == 0)
      return true;
    bool taken = errno == EADDRINUSE;
    claim_.reset();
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
    // the runs started get them back as usual. A continue signal wakes the
    // wait, so that a watch brought to the foreground takes keys at once.
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : kStopSignals) sigaddset(&stop, s);
    ::sigprocmask(SIG_BLOCK, &stop, &old_mask_);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction on_continue = {};
    on_continue.sa_handler = OnContinue;
    on_continue.sa_flags = SA_RESTART;
    sigemptyset(&on_continue.sa_mask);
    ::sigaction(SIGCONT, &on_continue, &old_continue_);
    watching_ = true;
    if (!directory_) directory_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    keys_tty_ = ::isatty(STDIN_FILENO) == 1;
    keys_open_ = true;
    FollowTerminal();

#if ZH_LINUX
    inotify_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (inotify_) {
      start_watch_ = ::inotify_add_watch(inotify_.get(), ".",
                                         IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                             IN_DELETE_SELF);
      if (start_watch_ < 0) inotify_.reset();
    }
    // A directory that is still a process's current one gives no
    // IN_DELETE_SELF when it is removed; its parent tells of the removal.
    if (inotify_) {
      parent_watch_ = ::inotify_add_watch(inotify_.get(), "..",
                                          IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    }
#endif
    return static_cast<bool>(inotify_);
  }

  void StopWatching() override {
    if (!watching_) return;
    watching_ = false;
    // A terminal the shell took back while the watch was in the background
    // has the shell's modes, and is left as it is.
    if (raw_ && Foreground()) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    raw_ = false;
    inotify_.reset();
    table_watches_.clear();
    tables_seen_ = false;
    changed_.clear();
    ::sigaction(SIGCONT, &old_continue_, nullptr);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  bool InForeground() override { return Foreground(); }

  bool WatchTables(const std::vector<std::string>& folders) override {
#if ZH_LINUX
    if (!inotify_) return folders.empty();
    std::vector<int> kept;
    bool all = true;
    for (const std::string& folder : folders) {
      // Added to what is watched there already, should a folder be the
      // start directory itself.
      int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(),
                                   IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                       IN_DELETE | IN_MASK_ADD | IN_ONLYDIR);
      if (wd < 0) {
        all = false;
      } else {
        kept.push_back(wd);
      }
    }
    for (int wd : table_watches_) {
      if (wd != start_watch_ && wd != parent_watch_ &&
          std::find(kept.begin(), kept.end(), wd) == kept.end())
        ::inotify_rm_watch(inotify_.get(), wd);
    }
    table_watches_ = std::move(kept);
    return all;
#else
    return folders.empty();
#endif
  }

  WatchEvent Wait(const std::vector<std::string>& names, int timeout_ms, char& key) override {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (PendingInterruption() != 0) return WatchEvent::Stop;
      if (tables_seen_) {
        tables_seen_ = false;
        return WatchEvent::Tables;
      }
      // Each wake looks at the foreground again: keys only there.
      FollowTerminal();
      const bool keys = keys_open_ && (!keys_tty_ || raw_);
      fd_set ready;
      FD_ZERO(&ready);
      if (keys) FD_SET(STDIN_FILENO, &ready);
      if (inotify_) FD_SET(inotify_.get(), &ready);
      long long ns = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        ns = std::max<long long>(0, left.count());
      }
      const bool looking = keys_tty_ && keys_open_ && !raw_;
      const long long look_ns = kBackgroundLookMs * 1000000LL;
      const bool capped = looking && (ns < 0 || ns > look_ns);
      if (capped) ns = look_ns;
      struct timespec wait = {};
      if (ns >= 0) {
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      // The signals held back arrive here, atomically with the wait.
      int n = ::pselect(std::max(STDIN_FILENO, inotify_.get()) + 1, &ready, nullptr, nullptr,
                        ns >= 0 ? &wait : nullptr, &old_mask_);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 && capped) continue;
      if (n <= 0) return Gone() ? WatchEvent::Gone : WatchEvent::Timeout;
      if (keys && FD_ISSET(STDIN_FILENO, &ready)) {
        ssize_t got = ::read(STDIN_FILENO, &key, 1);
        if (got == 1) return WatchEvent::Key;
        // The end of the input (or an input that fails) has no more keys.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) keys_open_ = false;
      }
      if (inotify_ && FD_ISSET(inotify_.get(), &ready)) {
        bool written = Written(names);
        if (gone_) return WatchEvent::Gone;
        if (written) return WatchEvent::Written;
        if (tables_seen_) {
          tables_seen_ = false;
          return WatchEvent::Tables;
        }
      }
    }
  }

  bool RunAgain(bool quiet, RunOutcome& outcome) override {
    outcome = RunOutcome{};
    // The outcome channel: the read end stays here; the write end, left
    // open across the start alone (the watch starts nothing else meanwhile),
    // is named in the run's environment.
    UniqueFd read_end, write_end;
    int channel[2];
    if (::pipe(channel) == 0) {
      read_end.reset(channel[0]);
      write_end.reset(channel[1]);
      ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);
      ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    }
    std::vector<std::string> entries;
    const std::string prefix = std::string(kOutcomeVariable) + "=";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) entries.push_back(*e);
    }
    if (write_end) entries.push_back(prefix + std::to_string(write_end.get()));
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) {
      ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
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
    int e = ::posix_spawn(&pid, ProgramPath().c_str(), &actions, &attributes, argv,
                          environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    write_end.reset();
    if (e == 0) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (read_end) outcome = ReadOutcome(read_end.get());
    }
    read_end.reset();
    return e == 0;
  }

 private:
  // A run's outcome as it wrote it; an error number of -1 for none.
  static RunOutcome ReadOutcome(int fd) {
    char text[kOutcomeBytes];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text)) < 0 && errno == EINTR) {
    }
    RunOutcome outcome;
    if (got <= 0 || !ParseOutcome(std::string_view(text, static_cast<std::size_t>(got)), outcome))
      return RunOutcome{};
    return outcome;
  }

  // Whether the terminal's foreground is this process's group; true
  // without a terminal, or when the terminal is not this one's own.
  bool Foreground() {
    int fd = keys_tty_ ? STDIN_FILENO : ::isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : -1;
    if (fd < 0) return true;
    pid_t group = ::tcgetpgrp(fd);
    return group < 0 || group == ::getpgrp();
  }

  // Takes the terminal (raw, for keys) when the watch is in the
  // foreground, and lets it go when the shell took it back: a process in
  // the background that changed the terminal's modes would be stopped.
  void FollowTerminal() {
    if (!keys_tty_) return;
    bool foreground = Foreground();
    if (foreground && !raw_ && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      // Keys one at a time, unechoed; Ctrl-C is a key, so it cannot cut a run.
      struct termios raw = saved_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    } else if (!foreground) {
      raw_ = false;
    }
  }

  // Whether the directory watched was removed.
  bool Gone() {
    struct stat st;
    gone_ = gone_ || (directory_ && ::fstat(directory_.get(), &st) == 0 && st.st_nlink == 0);
    return gone_;
  }

  // Reads the waiting events; true when one is about a named entry. The
  // directory's own removal sets gone_, a table's change tables_seen_. A
  // file opened to write and closed unchanged (as a reader of the log opens
  // it, this process included, or a run a table its race did not place
  // in) is not written.
  bool Written(const std::vector<std::string>& names) {
#if ZH_LINUX
    alignas(struct inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return seen;
      for (ssize_t at = 0; at < got;) {
        auto* event = reinterpret_cast<struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        // A lost event may have been about anything.
        if ((event->mask & IN_Q_OVERFLOW) != 0) seen = tables_seen_ = true;
        if (event->wd == parent_watch_ && event->wd != start_watch_) {
          Gone();  // sets gone_ when the directory has no link left
          continue;
        }
        if (event->wd != start_watch_) {
          if (event->len > 0 && IsTable(event->name) && Changes(*event, event->name))
            tables_seen_ = true;
          continue;
        }
        if ((event->mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) gone_ = true;
        if (event->len == 0) continue;
        const auto named = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
          return CompareIgnoringCase(event->name, n) == 0;
        });
        if (named != names.end() && Changes(*event, *named)) seen = true;
      }
    }
#else
    (void)names;
    return false;
#endif
  }

#if ZH_LINUX
  // Whether an event about an entry tells a change of it: a close counts
  // only after a change since the entry's last close.
  bool Changes(const struct inotify_event& event, const std::string& name) {
    const auto changed = std::find(changed_.begin(), changed_.end(), std::pair(event.wd, name));
    const bool was_changed = changed != changed_.end();
    if ((event.mask & IN_CLOSE_WRITE) != 0) {
      if (was_changed) changed_.erase(changed);
      return was_changed;
    }
    if ((event.mask & IN_MODIFY) != 0 && !was_changed) changed_.emplace_back(event.wd, name);
    return true;
  }
#endif

  UniqueFd directory_;
  UniqueFd claim_;
  bool watching_ = false;
  sigset_t old_mask_;
  struct sigaction old_continue_ = {};
  struct termios saved_;
  bool keys_tty_ = false;  // standard input is a terminal
  bool raw_ = false;       // the terminal is raw, saved_ holds its modes
  bool keys_open_ = false;
  bool gone_ = false;
  UniqueFd inotify_;
  int start_watch_ = -1;
  int parent_watch_ = -1;
  std::vector<int> table_watches_;
  bool tables_seen_ = false;
  std::vector<std::pair<int, std::string>> changed_;  // entries changed since their last close
};

}  // namespace

bool TakeOutcomeChannel() {
  const char* value = std::getenv(kOutcomeVariable);
  if (value == nullptr) return false;
  std::string text = value;
  ::unsetenv(kOutcomeVariable);
  int fd = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || fd > 100000) return false;
    fd = fd * 10 + (c - '0');
  }
  // Only a pipe open for writing, never a standard handle.
  struct stat st;
  if (text.empty() || fd <= STDERR_FILENO || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    return false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  outcome_fd = fd;
  return true;
}

void ReportOutcome(const RunOutcome& outcome) {
  if (outcome_fd < 0) return;
  std::string text = OutcomeText(outcome);
  while (::write(outcome_fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
  ::close(outcome_fd);
  outcome_fd = -1;
}

std::unique_ptr<Observer> NewPosixObserver() { return std::make_unique<PosixObserver>(); }

std::unique_ptr<Observer> NewObserver() { return NewPosixObserver(); }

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
