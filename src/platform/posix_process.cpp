// The POSIX process: its start (standard handles, the signals that
// interrupt a run), its arguments, and the programs the interpreter starts.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/interruption.h"
#include "platform/posix.h"
#include "platform/posix_platform.h"
#include "platform/posix_signals_blocked.h"
#include "platform/posix_watch.h"

extern char** environ;

namespace zh {

namespace {

// The signals that interrupt a run, and whether each was ignored when the
// process started (under nohup, say): those stay ignored.
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class PosixInterpreter final : public Interpreter {
 public:
  std::vector<std::string> Environment() override {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
    return entries;
  }

  OsResult Run(const std::string& program, const std::vector<std::string>& arguments) override {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program starts as a shell would start it: the signals this process
    // ignores for itself back at their defaults, none blocked.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t to_default, none;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    sigaddset(&to_default, SIGXFSZ);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &to_default);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int e = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (e != 0) return FromErrno(e);
    int status;
    bool passed_on = false;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      // Ctrl-C reaches the program by itself; a signal sent to this process
      // alone is passed on, so that the run does not wait on.
      if (PendingInterruption() != 0 && !passed_on) {
        ::kill(pid, PendingInterruption());
        passed_on = true;
      }
    }
    return OsResult::Ok;
  }
};

// While the handlers are being set, a signal is only noted: it is taken
// once its disposition is known not to be one the parent ignored.
volatile sig_atomic_t setting_handlers = 0;
volatile sig_atomic_t noted_while_setting[NSIG] = {};

void OnInterrupt(int signal) {
  if (setting_handlers != 0) {
    noted_while_setting[signal] = 1;
    return;
  }
  RequestInterruption(signal);
}

}  // namespace

void HandleSignal(int signal, void (*handler)(int)) {
  struct sigaction old;
  if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// INT, TERM, HUP and QUIT: the handler only notes the interruption.
void StartProcess(const char* program) {
  NotePosixProgram(program);
  // The three standard handles asked at once: a closed one answers POLLNVAL.
  struct pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  const bool asked = ::poll(standard, 3, 0) >= 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (asked ? (standard[fd].revents & POLLNVAL) == 0
              : ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  // A write to a closed pipe fails instead of ending the run; past a file
  // size limit a write fails (EFBIG, a full disk to the tool) too.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Each handler set in one call, the disposition found given back where it
  // was to ignore the signal; meanwhile the handler only notes a signal, so
  // that one the parent ignores is never taken in between. The others
  // noted are taken once all are set, in the order the system delivers
  // signals held (the lowest number first).
  setting_handlers = 1;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  bool ignored[NSIG] = {};
  for (int s : kInterruptingSignals) {
    struct sigaction old;
    if (::sigaction(s, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
      ::sigaction(s, &old, nullptr);
      ignored[s] = true;
    }
  }
  setting_handlers = 0;
  for (int s = 1; s < NSIG; ++s) {
    if (noted_while_setting[s] != 0 && !ignored[s]) RequestInterruption(s);
    noted_while_setting[s] = 0;
  }
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::size_t RaiseDescriptorLimit(std::size_t wanted) {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return wanted;
  const rlim_t want = static_cast<rlim_t>(wanted);
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= want) return wanted;
  const rlim_t before = files.rlim_cur;
  files.rlim_cur = files.rlim_max == RLIM_INFINITY ? want : std::min(want, files.rlim_max);
  if (files.rlim_cur <= before || ::setrlimit(RLIMIT_NOFILE, &files) != 0) return before;
  return static_cast<std::size_t>(files.rlim_cur);
}

OsResult ChangeDirectory(const std::string& utf8_path, std::string& reason) {
  if (::chdir(utf8_path.c_str()) == 0) return OsResult::Ok;
  int e = errno;
  reason = std::strerror(e);
  return FromErrno(e);
}

std::unique_ptr<Interpreter> NewPosixInterpreter() { return std::make_unique<PosixInterpreter>(); }

std::unique_ptr<Interpreter> NewInterpreter() { return NewPosixInterpreter(); }

bool StartDetachedThread(std::function<void()> body) {
  // Nothing here throws: a thread that finds no memory is one not given.
  std::unique_ptr<std::function<void()>> held(new (std::nothrow)
                                                  std::function<void()>(std::move(body)));
  if (!held) return false;
  pthread_t id;
  int made;
  {
    SignalsBlocked blocked;  // the new thread's mask; this one's back at once
    made = ::pthread_create(
        &id, nullptr,
        [](void* p) -> void* {
          std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
          (*run)();
          return nullptr;
        },
        held.get());
  }
  if (made != 0) return false;
  held.release();  // the thread's own now
  ::pthread_detach(id);
  return true;
}

}  // namespace zh
