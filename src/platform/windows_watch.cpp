// The observer of the companion modes on Windows: the run's lock for the
// view, a named object for the one watch of a directory, no notice of
// written entries (the watch looks at the results once a second), and the
// outcome of a run as an inherited pipe handle named in its environment.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/run_outcome.h"
#include "platform/windows_platform.h"
#include "services/interruption.h"

namespace zh {

namespace {

constexpr wchar_t kOutcomeVariable[] = L"ZEL_HISC_OUTCOME_HANDLE";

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
    if (claim_ != nullptr) ::CloseHandle(claim_);
  }

  OsResult LockShared(int seconds) override { return lock_.Acquire(seconds); }
  void Unlock() override { lock_.Release(); }

  bool ClaimWatch() override {
    std::wstring id = DirectoryIdentityName(CurrentDirectoryName());
    if (id.empty()) return true;
    claim_ = ::CreateMutexW(nullptr, FALSE, (L"Local\\zel-hisc-watch-" + id).c_str());
    if (claim_ == nullptr) return true;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return true;
    ::CloseHandle(claim_);
    claim_ = nullptr;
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
    return false;
  }

  void StopWatching() override {
    if (!watching_) return;
    watching_ = false;
    if (console_) ::SetConsoleMode(in_, saved_mode_);
    console_ = false;
  }

  WatchEvent Wait(const std::string&, int timeout_ms, char& key) override {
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
      DWORD slice = timeout_ms < 0 || left > 50 ? 50 : static_cast<DWORD>(left);
      if (!console_) {
        ::Sleep(slice);
        continue;
      }
      if (::WaitForSingleObject(in_, slice) != WAIT_OBJECT_0) continue;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!::ReadConsoleInputW(in_, &record, 1, &got) || got != 1) continue;
      if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
      if (c == 0 || c > 127) continue;
      key = static_cast<char>(c);
      return WatchEvent::Key;
    }
  }

  bool InForeground() override { return true; }

  bool RunAgain(bool quiet, RunOutcome& outcome) override {
    outcome = RunOutcome{};
    wchar_t program[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, program, 32768);
    if (n == 0 || n >= 32768) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
    // The outcome channel: the write end inherited, named in the
    // environment for the start alone.
    HANDLE read_end = nullptr, write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, &inherit, 0)) {
      ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
      ::SetEnvironmentVariableW(
          kOutcomeVariable,
          std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end)).c_str());
    } else {
      read_end = write_end = nullptr;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = quiet ? null : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = quiet ? null : ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"zel-hisc";
    PROCESS_INFORMATION process = {};
    BOOL started = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kOutcomeVariable, nullptr);
    if (write_end != nullptr) ::CloseHandle(write_end);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (started) {
      ::CloseHandle(process.hThread);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::CloseHandle(process.hProcess);
      if (read_end != nullptr) outcome = ReadOutcome(read_end);
    }
    if (read_end != nullptr) ::CloseHandle(read_end);
    return started != 0;
  }

 private:
  // A run's outcome as it wrote it; an error number of -1 for none. Only
  // what is there is read, so a handle left open elsewhere cannot hold the
  // watch.
  static RunOutcome ReadOutcome(HANDLE pipe) {
    char text[32];
    DWORD available = 0, got = 0;
    RunOutcome outcome;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available < 2 ||
        !::ReadFile(pipe, text, sizeof text, &got, nullptr) ||
        !ParseOutcome(std::string_view(text, got), outcome)) {
      return RunOutcome{};
    }
    return outcome;
  }

  std::wstring directory_;
  DirectoryLock lock_;
  HANDLE claim_ = nullptr;
  bool watching_ = false;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  bool console_ = false;
  DWORD saved_mode_ = 0;
};

}  // namespace

std::unique_ptr<Observer> NewWindowsObserver() { return std::make_unique<WindowsObserver>(); }

void TakeOutcomeChannel() {
  wchar_t value[32];
  DWORD n = ::GetEnvironmentVariableW(kOutcomeVariable, value, 32);
  if (n == 0) return;
  ::SetEnvironmentVariableW(kOutcomeVariable, nullptr);
  if (n >= 32) return;
  std::uintptr_t number = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (value[i] < L'0' || value[i] > L'9' || number > (UINTPTR_MAX - 9) / 10) return;
    number = number * 10 + static_cast<std::uintptr_t>(value[i] - L'0');
  }
  HANDLE handle = reinterpret_cast<HANDLE>(number);
  // Only a pipe; and not for the programs the run starts.
  if (number == 0 || ::GetFileType(handle) != FILE_TYPE_PIPE) return;
  ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  outcome_handle = handle;
}

void ReportOutcome(const RunOutcome& outcome) {
  if (outcome_handle == nullptr) return;
  std::string text = OutcomeText(outcome);
  DWORD written = 0;
  ::WriteFile(outcome_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(outcome_handle);
  outcome_handle = nullptr;
}

}  // namespace zh
