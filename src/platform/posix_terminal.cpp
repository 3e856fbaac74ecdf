// The POSIX terminal: the standard handles, the controlling terminal's
// settings (keys unechoed while the run lasts, raw for the key prompt) and
// their restoring on every way out, a stop (Ctrl-Z) included.

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/ascii.h"
#include "base/interruption.h"
#include "platform/posix.h"
#include "platform/posix_platform.h"

namespace zh {

namespace {

// The terminal's settings, for the signal handlers: as found, with echo off
// for the run, and raw for the key prompt.
enum TerminalMode { kAsFound, kQuiet, kRaw };
struct termios found_termios, quiet_termios, raw_termios;
volatile sig_atomic_t have_termios = 0;
volatile sig_atomic_t terminal_mode = kAsFound;
volatile sig_atomic_t stdout_sequences = 0;

// Only a process in the terminal's foreground may set it; a background one
// would be stopped for trying.
void ApplyTerminalMode() {
  if (!have_termios || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  const struct termios* t = terminal_mode == kQuiet ? &quiet_termios
                            : terminal_mode == kRaw ? &raw_termios
                                                    : &found_termios;
  ::tcsetattr(STDIN_FILENO, TCSANOW, t);
}

// The terminal as it was found: its settings, default colours, a visible
// cursor. Safe in a signal handler.
void RestoreTerminal() {
  int mode = terminal_mode;
  terminal_mode = kAsFound;
  ApplyTerminalMode();
  terminal_mode = mode;
  if (stdout_sequences) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
}

void OnContinue(int) {
  int saved = errno;
  ApplyTerminalMode();
  errno = saved;
}

// Ctrl-Z: the terminal goes back to the shell as it was found, and comes
// back as the run had it on "fg" (OnContinue).
void OnStop(int) {
  int saved = errno;
  RestoreTerminal();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Continued: OnContinue has set the terminal again.
  struct sigaction again = {};
  again.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &again, nullptr);
  errno = saved;
}

// Whether the user's locale is UTF-8: as the C library reads it, or, when the
// named locale is not installed (common in containers), as its name says.
bool LocaleIsUtf8() {
  const char* previous = ::setlocale(LC_CTYPE, nullptr);
  std::string keep = previous ? previous : "C";
  bool utf8 = false;
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  } else {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      std::string v = UpperCaseAscii(std::string(value));
      utf8 = v.find("UTF-8") != std::string::npos || v.find("UTF8") != std::string::npos;
      break;
    }
  }
  ::setlocale(LC_CTYPE, keep.c_str());
  return utf8;
}

// A terminal that takes no control sequences: TERM unset, empty or "dumb".
bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// Writes every byte to fd unless a write fails; reason is then the
// system's words for it.
OsResult WriteAll(int fd, const std::string& bytes, std::string& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    int e = n < 0 ? errno : EIO;
    if (n <= 0) {
      reason = std::strerror(e);
      return e == EPIPE ? OsResult::ReaderGone : n < 0 ? FromErrno(e) : OsResult::IoError;
    }
    done += static_cast<std::size_t>(n);
  }
  return OsResult::Ok;
}

// The largest screen the model keeps; a bigger terminal shows it at its
// top left.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1024;

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() {
    stdin_console_ = ::isatty(STDIN_FILENO) == 1;
    stdout_console_ = ::isatty(STDOUT_FILENO) == 1;
    sequences_ = stdout_console_ && !DumbTerminal();
    stdout_sequences = sequences_;
    if (stdin_console_ && ::tcgetattr(STDIN_FILENO, &found_termios) == 0) {
      quiet_termios = found_termios;
      quiet_termios.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
      raw_termios = found_termios;
      // No echo, no line editing, and Ctrl-C is a key like any other.
      raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
      raw_termios.c_cc[VMIN] = 1;
      raw_termios.c_cc[VTIME] = 0;
      have_termios = 1;
      terminal_mode = kQuiet;
      ApplyTerminalMode();
      HandleSignal(SIGTSTP, OnStop);
      HandleSignal(SIGCONT, OnContinue);
    }
  }
  ~PosixTerminal() override {
    terminal_mode = kAsFound;
    ApplyTerminalMode();
  }

  bool StdinIsConsole() override { return stdin_console_; }
  bool StdoutIsConsole() override { return stdout_console_; }
  bool ControlSequences() override { return sequences_; }

  OsResult WriteStdout(const std::string& bytes) override {
    std::string reason;
    return WriteAll(STDOUT_FILENO, bytes, reason);
  }

  void Size(int& columns, int& rows) override {
    columns = 80;
    rows = 25;
    struct winsize ws;
    if (stdout_console_ && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
        ws.ws_row > 1) {
      columns = std::min<int>(ws.ws_col, kMaxColumns);
      rows = std::min<int>(ws.ws_row, kMaxRows);
    }
  }

  // The locale is read when first asked: a redirected run never asks.
  bool Utf8() override {
    if (utf8_ < 0) utf8_ = LocaleIsUtf8() ? 1 : 0;
    return utf8_ == 1;
  }

  void WaitForKey() override {
    if (!have_termios) return;
    terminal_mode = kRaw;
    ApplyTerminalMode();
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    char c;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR && PendingInterruption() == 0) {
    }
    // The rest of a multi-byte key (an arrow's escape sequence) goes too,
    // so nothing is left behind for the shell.
    struct termios rest_of_key = raw_termios;
    rest_of_key.c_cc[VMIN] = 0;
    rest_of_key.c_cc[VTIME] = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &rest_of_key);
    char rest[64];
    while (n > 0 && ::read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    terminal_mode = kQuiet;
    ApplyTerminalMode();
  }

  void EndBySignal(int signal) override {
    RestoreTerminal();
    have_termios = 0;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }

 private:
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool sequences_ = false;
  int utf8_ = -1;  // -1: not read yet
};

}  // namespace

OsResult WriteStandardOutput(const std::string& bytes, std::string& reason) {
  return WriteAll(STDOUT_FILENO, bytes, reason);
}

OsResult WriteStandardError(const std::string& bytes) {
  std::string reason;
  return WriteAll(STDERR_FILENO, bytes, reason);
}

std::unique_ptr<Terminal> NewPosixTerminal() { return std::make_unique<PosixTerminal>(); }

std::unique_ptr<Terminal> NewTerminal() { return NewPosixTerminal(); }

}  // namespace zh
