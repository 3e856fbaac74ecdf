// The observer of the companion modes on Windows: the run's lock for the
// view, a named object for the one watch of a directory, notice of written
// entries from ReadDirectoryChangesW (where it cannot be had, the watch
// looks at the results once a second), and the outcome of a run as an
// inherited pipe handle named in its environment.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/interruption.h"
#include "platform/run_outcome.h"
#include "platform/windows_platform.h"

namespace zh {

namespace {

constexpr wchar_t kOutcomeVariable[] = L"ZEL_HISC_OUTCOME_HANDLE";
// Room for the longest outcome a run writes, in one read.
constexpr DWORD kOutcomeBytes = 128;

// The write end of the outcome channel, in a run a watch started.
HANDLE outcome_handle = nullptr;

std::wstring CurrentDirectoryName() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring name(n, L'\0');
  n = ::GetCurrentDirectoryW(n, name.data());
  name.resize(n);
  return name;
}

class WindowsObserver final : public Observer {
 public:
  WindowsObserver() : directory_(CurrentDirectoryName()), lock_(directory_) {}
  ~WindowsObserver() override {
    StopWatching();
    claim_.reset();
    woken_.reset();
  }

  OsResult LockShared(int seconds) override { return lock_.Acquire(seconds); }
  void Unlock() override { lock_.Release(); }

  bool ClaimWatch() override {
    std::wstring id = DirectoryIdentityName(CurrentDirectoryName());
    if (id.empty()) return true;
    claim_.reset(::CreateMutexW(nullptr, FALSE, (L"Local\\zel-hisc-watch-" + id).c_str()));
    if (!claim_) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return true;
    claim_.reset();
    return false;
  }

  bool StartWatching() override {
    watching_ = true;
    in_ = ::GetStdHandle(STD_INPUT_HANDLE);
    // Keys one at a time, unechoed; Ctrl-C is a key, so it cannot cut a run.
    console_ = ::GetConsoleMode(in_, &saved_mode_) != 0;
    if (console_) {
      ::SetConsoleMode(
          in_, saved_mode_ & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    // A console event (a close, a log-off) wakes the wait, so the watch
    // needs no timer to notice the interruption it brings.
    if (!woken_) woken_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    waking = woken_.get();
    ::SetConsoleCtrlHandler(Wake, TRUE);
    changes_.reset(::CreateFileW(directory_.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                 nullptr));
    if (changes_) {
      changed_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (changed_.hEvent == nullptr || !AskForChanges()) CloseChanges();
    }
    return static_cast<bool>(changes_);
  }

  void StopWatching() override {
    if (!watching_) return;
    watching_ = false;
    if (console_) ::SetConsoleMode(in_, saved_mode_);
    console_ = false;
    ::SetConsoleCtrlHandler(Wake, FALSE);
    CloseChanges();
  }

  WatchEvent Wait(const std::string& name, int timeout_ms, char& key) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (PendingInterruption() != 0) return WatchEvent::Stop;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (timeout_ms >= 0 && left <= 0) {
        return ::GetFileAttributesW(directory_.c_str()) == INVALID_FILE_ATTRIBUTES
                   ? WatchEvent::Gone
                   : WatchEvent::Timeout;
      }
      HANDLE waited[3];
      DWORD count = 0;
      if (woken_) waited[count++] = woken_.get();
      const DWORD changes_at = count;
      if (changes_) waited[count++] = changed_.hEvent;
      const DWORD keys_at = count;
      if (console_) waited[count++] = in_;
      // The directory is looked at every second: its removal need not
      // end the request for changes (it does not under wine).
      DWORD wait = timeout_ms < 0 || left > 1000 ? 1000 : static_cast<DWORD>(left);
      DWORD r = count == 0 ? (::Sleep(wait), WAIT_TIMEOUT)
                           : ::WaitForMultipleObjects(count, waited, FALSE, wait);
      if (r == WAIT_TIMEOUT && (timeout_ms < 0 || left > 1000)) {
        if (::GetFileAttributesW(directory_.c_str()) == INVALID_FILE_ATTRIBUTES)
          return WatchEvent::Gone;
        // Notice lost on the way: every second may have brought results.
        if (lost_) return WatchEvent::Written;
      }
      if (r == WAIT_TIMEOUT || r == WAIT_FAILED) continue;
      const DWORD which = r - WAIT_OBJECT_0;
      if (woken_ && which == 0) {
        // The interruption is raised by the handler that comes after this
        // one: give it a moment.
        for (int i = 0; i < 100 && PendingInterruption() == 0; ++i) ::Sleep(10);
        ::ResetEvent(woken_.get());
        continue;
      }
      if (changes_ && which == changes_at) {
        bool gone = false;
        bool written = TakeChanges(name, gone);
        if (gone) return WatchEvent::Gone;
        if (written) return WatchEvent::Written;
        continue;
      }
      if (console_ && which == keys_at && ReadKey(key)) return WatchEvent::Key;
    }
  }

  bool InForeground() override { return true; }

  // Tables are noticed only for --serve, which this build has not.
  bool WatchTables(const std::vector<std::string>& folders) override { return folders.empty(); }

  bool RunAgain(bool quiet, RunOutcome& outcome) override {
    outcome = RunOutcome{};
    wchar_t program[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, program, 32768);
    if (n == 0 || n >= 32768) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                    nullptr));
    // The outcome channel: the write end inherited, named in the
    // environment for the start alone.
    UniqueHandle read_end, write_end;
    HANDLE ends[2];
    if (::CreatePipe(&ends[0], &ends[1], &inherit, 0)) {
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
      ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
      ::SetEnvironmentVariableW(
          kOutcomeVariable,
          std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end.get())).c_str());
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.get();
    startup.hStdOutput = quiet ? null.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = quiet ? null.get() : ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"zel-hisc";
    PROCESS_INFORMATION process = {};
    BOOL started = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kOutcomeVariable, nullptr);
    write_end.reset();
    null.reset();
    if (started) {
      UniqueHandle thread(process.hThread), child(process.hProcess);
      ::WaitForSingleObject(child.get(), INFINITE);
      if (read_end) outcome = ReadOutcome(read_end.get());
    }
    read_end.reset();
    return started != 0;
  }

 private:
  // A run's outcome as it wrote it; an error number of -1 for none. Only
  // what is there is read, so a handle left open elsewhere cannot hold the
  // watch.
  static RunOutcome ReadOutcome(HANDLE pipe) {
    char text[kOutcomeBytes];
    DWORD available = 0, got = 0;
    RunOutcome outcome;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available < 2 ||
        !::ReadFile(pipe, text, sizeof text, &got, nullptr) ||
        !ParseOutcome(std::string_view(text, got), outcome)) {
      return RunOutcome{};
    }
    return outcome;
  }

  // One key from the console input, when what waits there is one.
  bool ReadKey(char& key) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(in_, &record, 1, &got) || got != 1) return false;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
    wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
    if (c == 0 || c > 127) return false;
    key = static_cast<char>(c);
    return true;
  }

  // Asks for the next changes of the directory's entries.
  bool AskForChanges() {
    ::ResetEvent(changed_.hEvent);
    asked_ = ::ReadDirectoryChangesW(changes_.get(), changes_buffer_, sizeof changes_buffer_, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                         FILE_NOTIFY_CHANGE_SIZE,
                                     nullptr, &changed_, nullptr) != 0;
    return asked_;
  }

  // Takes the changes that arrived and asks for more; true when one was
  // about the named entry (in any letter case), or some may have been lost.
  // gone when the directory no longer answers.
  bool TakeChanges(const std::string& name, bool& gone) {
    DWORD bytes = 0;
    gone = false;
    asked_ = false;
    if (!::GetOverlappedResult(changes_.get(), &changed_, &bytes, FALSE)) {
      gone = ::GetFileAttributesW(directory_.c_str()) == INVALID_FILE_ATTRIBUTES;
      if (gone || !AskForChanges()) LoseChanges();
      return !gone;
    }
    bool seen = bytes == 0;  // more than the buffer held: any may be it
    for (DWORD at = 0; at < bytes;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(changes_buffer_ + at);
      // The entry's name, when it is ASCII as the name watched for is.
      std::size_t length = change->FileNameLength / sizeof(wchar_t);
      std::string ascii;
      bool plain = true;
      for (std::size_t i = 0; i < length; ++i) {
        plain = plain && change->FileName[i] < 128;
        ascii += static_cast<char>(change->FileName[i]);
      }
      seen = seen || (plain && CompareIgnoringCase(ascii, name) == 0);
      if (change->NextEntryOffset == 0) break;
      at += change->NextEntryOffset;
    }
    if (!AskForChanges()) {
      gone = ::GetFileAttributesW(directory_.c_str()) == INVALID_FILE_ATTRIBUTES;
      LoseChanges();
    }
    return seen;
  }

  void LoseChanges() {
    CloseChanges();
    lost_ = true;
  }

  void CloseChanges() {
    if (changes_) {
      if (asked_) {
        ::CancelIo(changes_.get());
        DWORD bytes = 0;
        ::GetOverlappedResult(changes_.get(), &changed_, &bytes, TRUE);
        asked_ = false;
      }
      changes_.reset();
    }
    if (changed_.hEvent != nullptr) ::CloseHandle(changed_.hEvent);
    changed_ = OVERLAPPED{};
  }

  static BOOL WINAPI Wake(DWORD) {
    if (waking != nullptr) ::SetEvent(waking);
    return FALSE;  // the run's own handler decides
  }
  static inline HANDLE waking = nullptr;

  std::wstring directory_;
  DirectoryLock lock_;
  UniqueHandle claim_;
  bool watching_ = false;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  bool console_ = false;
  DWORD saved_mode_ = 0;
  UniqueHandle woken_;
  UniqueHandle changes_;
  OVERLAPPED changed_ = {};
  bool asked_ = false;  // a request for changes is under way
  bool lost_ = false;   // notice was had, then lost
  alignas(DWORD) char changes_buffer_[16 * 1024];
};

}  // namespace

std::unique_ptr<Observer> NewWindowsObserver() { return std::make_unique<WindowsObserver>(); }

bool TakeOutcomeChannel() {
  wchar_t value[32];
  DWORD n = ::GetEnvironmentVariableW(kOutcomeVariable, value, 32);
  if (n == 0) return false;
  ::SetEnvironmentVariableW(kOutcomeVariable, nullptr);
  if (n >= 32) return false;
  std::uintptr_t number = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (value[i] < L'0' || value[i] > L'9' || number > (UINTPTR_MAX - 9) / 10) return false;
    number = number * 10 + static_cast<std::uintptr_t>(value[i] - L'0');
  }
  HANDLE handle = reinterpret_cast<HANDLE>(number);
  // Only a pipe; and not for the programs the run starts.
  if (number == 0 || ::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  outcome_handle = handle;
  return true;
}

void ReportOutcome(const RunOutcome& outcome) {
  if (outcome_handle == nullptr) return;
  std::string text = OutcomeText(outcome);
  DWORD written = 0;
  ::WriteFile(outcome_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(outcome_handle);
  outcome_handle = nullptr;
}

std::unique_ptr<Observer> NewObserver() { return NewWindowsObserver(); }

}  // namespace zh
