// The observer of the companion modes on Windows: the run's lock for the
// view, a named object for the one watch of a directory, and no notice of
// written entries (the watch looks at the results once a second).

#include <chrono>

#include "platform/windows_platform.h"
#include "services/interruption.h"

namespace zh {

namespace {

std::wstring CurrentDirectoryName() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring name(n, L'\0');
  n = ::GetCurrentDirectoryW(n, name.data());
  name.resize(n);
  return name;
}

class WindowsObserver final : public Observer {
 public:
  WindowsObserver() : lock_(CurrentDirectoryName()) {}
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
      if (timeout_ms >= 0 && left <= 0) return WatchEvent::Timeout;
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

  bool RunAgain() override {
    wchar_t program[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, program, 32768);
    if (n == 0 || n >= 32768) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"zel-hisc";
    PROCESS_INFORMATION process = {};
    BOOL started = ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!started) return false;
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    return true;
  }

 private:
  DirectoryLock lock_;
  HANDLE claim_ = nullptr;
  bool watching_ = false;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  bool console_ = false;
  DWORD saved_mode_ = 0;
};

}  // namespace

std::unique_ptr<Observer> NewWindowsObserver() { return std::make_unique<WindowsObserver>(); }

}  // namespace zh
