// The Windows console: the standard handles, control sequences where the
// console takes them and its own attributes where it does not, the key
// prompt, and the console's modes restored on every way out.

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "base/interruption.h"
#include "platform/console_sequences.h"
#include "platform/windows_platform.h"

namespace zh {

namespace {

// The console as found, for the ways out.
HANDLE console_in = INVALID_HANDLE_VALUE;
HANDLE console_out = INVALID_HANDLE_VALUE;
DWORD found_in_mode = 0;
DWORD found_out_mode = 0;
bool have_in_mode = false;
bool have_out_mode = false;

void RestoreConsole() {
  if (have_in_mode) ::SetConsoleMode(console_in, found_in_mode);
  if (have_out_mode) ::SetConsoleMode(console_out, found_out_mode);
}

bool IsModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// Writes every byte to the C runtime's fd, as its stdio would: standard
// output in binary mode (StartProcess sets it), standard error in text
// mode, each line feed a CR LF. reason is then the runtime's words.
OsResult WriteAll(int fd, const std::string& bytes, std::string& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    unsigned want = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    errno = 0;
    int n = ::_write(fd, bytes.data() + done, want);
    if (n <= 0) {
      int e = n < 0 && errno != 0 ? errno : EIO;
      reason = std::strerror(e);
      return e == EPIPE ? OsResult::ReaderGone : e == ENOSPC ? OsResult::DiskFull
                                                             : OsResult::IoError;
    }
    done += static_cast<std::size_t>(n);
  }
  return OsResult::Ok;
}

// The largest screen the model keeps; a bigger console shows it at its
// top left.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1024;

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal() {
    in_ = ::GetStdHandle(STD_INPUT_HANDLE);
    out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    // A console answers GetConsoleMode; the null device, a file or a pipe
    // does not (_isatty is true for NUL).
    stdin_console_ = ::GetConsoleMode(in_, &mode) != 0;
    if (stdin_console_) {
      console_in = in_;
      found_in_mode = mode;
      have_in_mode = true;
    }
    stdout_console_ = ::GetConsoleMode(out_, &mode) != 0;
    if (stdout_console_) {
      console_out = out_;
      found_out_mode = mode;
      have_out_mode = true;
      // Colours and positions as control sequences, where the console
      // takes them; otherwise the sequences are read back into the
      // console's own attributes and positions (blinking then shows as a
      // bright background, as such consoles show it).
      attributes_only_ = ::SetConsoleMode(out_, mode | ENABLE_PROCESSED_OUTPUT |
                                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
      sequences_ = true;
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (::GetConsoleScreenBufferInfo(out_, &info)) found_attributes_ = info.wAttributes;
    }
  }
  ~WindowsTerminal() override {
    if (attributes_only_) ::SetConsoleTextAttribute(out_, found_attributes_);
    RestoreConsole();
  }

  bool StdinIsConsole() override { return stdin_console_; }
  bool StdoutIsConsole() override { return stdout_console_; }
  bool ControlSequences() override { return sequences_; }

  OsResult WriteStdout(const std::string& bytes) override {
    if (!stdout_console_) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::WriteFile(out_, bytes.data() + done, want, &n, nullptr)) {
          DWORD e = ::GetLastError();
          return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA ? OsResult::ReaderGone : FromWin32(e);
        }
        if (n == 0) return OsResult::IoError;
        done += n;
      }
      return OsResult::Ok;
    }
    if (!attributes_only_) {
      WriteConsoleText(bytes);
      return OsResult::Ok;
    }
    for (const ConsoleOperation& op : reader_.Read(bytes)) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!::GetConsoleScreenBufferInfo(out_, &info)) return LastError();
      const SMALL_RECT& w = info.srWindow;
      switch (op.kind) {
        case ConsoleOperation::Text:
          WriteConsoleText(op.text);
          break;
        case ConsoleOperation::MoveTo:
          ::SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(w.Left + op.column - 1),
                                                 static_cast<SHORT>(w.Top + op.row - 1)});
          break;
        case ConsoleOperation::Attribute:
          ::SetConsoleTextAttribute(out_, static_cast<WORD>(op.attribute));
          break;
        case ConsoleOperation::Clear: {
          DWORD cells = static_cast<DWORD>(w.Right - w.Left + 1) * (w.Bottom - w.Top + 1);
          DWORD done = 0;
          ::FillConsoleOutputCharacterW(out_, L' ', cells, COORD{w.Left, w.Top}, &done);
          ::FillConsoleOutputAttribute(out_, static_cast<WORD>(op.attribute), cells,
                                       COORD{w.Left, w.Top}, &done);
          ::SetConsoleCursorPosition(out_, COORD{w.Left, w.Top});
          break;
        }
      }
    }
    return OsResult::Ok;
  }

  // The screen's glyphs come as UTF-8 (Utf8 is true at a console) and go to
  // the console as UTF-16, whatever its code page; a character cut by the
  // end of a write waits for the next.
  void WriteConsoleText(const std::string& bytes) {
    pending_ += bytes;
    std::size_t whole = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (static_cast<std::size_t>(length) > back) whole = pending_.size() - back;
      break;
    }
    int n = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), n);
    pending_.erase(0, whole);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD wrote = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!::WriteConsoleW(out_, wide.data() + done, want, &wrote, nullptr) || wrote == 0) return;
      done += wrote;
    }
  }

  void Size(int& columns, int& rows) override {
    columns = 80;
    rows = 25;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (stdout_console_ && ::GetConsoleScreenBufferInfo(out_, &info)) {
      int c = info.srWindow.Right - info.srWindow.Left + 1;
      int r = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (c > 0 && r > 1) {
        columns = std::min(c, kMaxColumns);
        rows = std::min(r, kMaxRows);
      }
    }
  }

  bool Utf8() override { return stdout_console_; }

  void WaitForKey() override {
    if (!stdin_console_) return;
    // No line editing, no echo, and Ctrl-C is a key like any other.
    ::SetConsoleMode(
        in_, found_in_mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    ::FlushConsoleInputBuffer(in_);
    while (PendingInterruption() == 0) {
      if (::WaitForSingleObject(in_, 50) != WAIT_OBJECT_0) continue;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!::ReadConsoleInputW(in_, &record, 1, &got)) break;
      if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          !IsModifier(record.Event.KeyEvent.wVirtualKeyCode))
        break;
    }
    ::SetConsoleMode(in_, found_in_mode);
  }

  void EndBySignal(int signal) override {
    if (sequences_) WriteStdout("\x1b[0m\x1b[?25h");
    if (attributes_only_) ::SetConsoleTextAttribute(out_, found_attributes_);
    RestoreConsole();
    // As a console program ended by Ctrl-C ends.
    ::ExitProcess(signal == SIGINT || signal == SIGBREAK ? STATUS_CONTROL_C_EXIT
                                                         : static_cast<UINT>(128 + signal));
  }

 private:
  HANDLE in_;
  HANDLE out_;
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool sequences_ = false;
  bool attributes_only_ = false;  // a console without virtual terminal processing
  WORD found_attributes_ = 0x07;
  ConsoleSequenceReader reader_;
  std::string pending_;
};

}  // namespace

OsResult WriteStandardOutput(const std::string& bytes, std::string& reason) {
  return WriteAll(1, bytes, reason);
}

OsResult WriteStandardError(const std::string& bytes) {
  std::string reason;
  return WriteAll(2, bytes, reason);
}

std::unique_ptr<Terminal> NewTerminal() { return std::make_unique<WindowsTerminal>(); }

}  // namespace zh
