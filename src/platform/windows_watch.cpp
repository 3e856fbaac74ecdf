// The observer of the companion modes on Windows: the run's lock for the
// view, a named object for the one watch of a directory, notice of written
// entries and of the tables' folders from ReadDirectoryChangesW (where it
// cannot be had, the watch looks at the results once a second, the serve
// at the tables), and the outcome of a run as an inherited pipe handle
// named in its environment.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/interruption.h"
#include "platform/run_outcome.h"
#include "platform/windows_names.h"
#include "platform/windows_platform.h"

namespace zh {

namespace {

constexpr wchar_t kOutcomeVariable[] = L"ZEL_HISC_OUTCOME_HANDLE";
// Room for the longest outcome a run writes, in one read.
constexpr DWORD kOutcomeBytes = 128;

// The write end of the outcome channel, in a run a watch started.
HANDLE outcome_handle = nullptr;

// The wait's own handles (a console event, the start directory's changes,
// the keys) leave this many for the tables' folders.
constexpr std::size_t kMostTableFolders = MAXIMUM_WAIT_OBJECTS - 3;

// A score table's name: it ends in ".hsc" in any letter case.
bool IsTable(const wchar_t* name, std::size_t length) {
  static const wchar_t kEnd[] = L".hsc";
  if (length <= 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    wchar_t c = name[length - 4 + i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kEnd[i]) return false;
  }
  return true;
}

// Notice of the tables written, created, renamed or removed in one folder,
// asked for anew each time it is taken.
class TableFolderNotice {
 public:
  ~TableFolderNotice() {
    if (asked_) {
      ::CancelIo(folder_.get());
      DWORD bytes = 0;
      ::GetOverlappedResult(folder_.get(), &overlapped_, &bytes, TRUE);
    }
  }

  bool Open(const std::wstring& folder) {
    folder_.reset(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                nullptr));
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return folder_ && event_ && Ask();
  }

  HANDLE event() const { return event_.get(); }

  // Whether the changes that came were about a table (or were too many to
  // tell); false in asked when notice cannot be asked for again.
  bool Take(bool& asked) {
    DWORD bytes = 0;
    asked_ = false;
    bool table = true;
    if (::GetOverlappedResult(folder_.get(), &overlapped_, &bytes, FALSE) && bytes > 0) {
      table = false;
      for (DWORD at = 0; at < bytes;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
        table = table || IsTable(change->FileName, change->FileNameLength / sizeof(wchar_t));
        if (change->NextEntryOffset == 0) break;
        at += change->NextEntryOffset;
      }
    }
    asked = Ask();
    return table;
  }

 private:
  bool Ask() {
    ::ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    asked_ = ::ReadDirectoryChangesW(folder_.get(), buffer_, sizeof buffer_, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                     nullptr, &overlapped_, nullptr) != 0;
    return asked_;
  }

  UniqueHandle folder_;
  UniqueHandle event_;
  OVERLAPPED overlapped_ = {};
  bool asked_ = false;
  alignas(DWORD) char buffer_[4 * 1024];
};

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
    tables_.clear();
    tables_lost_ = false;
  }

  WatchEvent Wait(const std::vector<std::string>& names, int timeout_ms, char& key) override {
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
      HANDLE waited[MAXIMUM_WAIT_OBJECTS];
      DWORD count = 0;
      if (woken_) waited[count++] = woken_.get();
      const DWORD changes_at = count;
      if (changes_) waited[count++] = changed_.hEvent;
      const DWORD keys_at = count;
      if (console_) waited[count++] = in_;
      const DWORD tables_at = count;
      for (const auto& folder : tables_) waited[count++] = folder->event();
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
        if (tables_lost_) return WatchEvent::Tables;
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
        bool written = TakeChanges(names, gone);
        if (gone) return WatchEvent::Gone;
        if (written) return WatchEvent::Written;
        continue;
      }
      if (console_ && which == keys_at && ReadKey(key)) return WatchEvent::Key;
      if (which >= tables_at && which < count) {
        bool asked = true;
        const bool table = tables_[which - tables_at]->Take(asked);
        if (!asked) {
          tables_.erase(tables_.begin() + (which - tables_at));
          tables_lost_ = true;
        }
        if (table || !asked) return WatchEvent::Tables;
      }
    }
  }

  bool InForeground() override { return true; }

  // A folder past what one wait can take, or one that cannot be watched,
  // is looked at by the caller.
  bool WatchTables(const std::vector<std::string>& folders) override {
    tables_.clear();
    tables_lost_ = false;
    if (folders.size() > kMostTableFolders) return false;
    bool all = true;
    for (std::string folder : folders) {
      std::replace(folder.begin(), folder.end(), '/', '\\');
      auto notice = std::make_unique<TableFolderNotice>();
      if (notice->Open(SystemName(folder, L""))) {
        tables_.push_back(std::move(notice));
      } else {
        all = false;
      }
    }
    return all;
  }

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
    // The run inherits the handles it is given and no other, whatever else
    // is inheritable meanwhile (a socket the server's thread has just
    // accepted and not yet kept back): its standard handles, inheritable
    // copies of the watch's own, and the outcome channel.
    UniqueHandle out, err;
    if (!quiet) {
      out = Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
      err = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null.get();
    startup.StartupInfo.hStdOutput = quiet ? null.get() : out.get();
    startup.StartupInfo.hStdError = quiet ? null.get() : err.get();
    std::vector<HANDLE> given;
    for (HANDLE h : {null.get(), out.get(), err.get(), write_end.get()}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE &&
          std::find(given.begin(), given.end(), h) == given.end())
        given.push_back(h);
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    const bool listed =
        ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) != 0;
    std::wstring line = L"zel-hisc";
    PROCESS_INFORMATION process = {};
    const BOOL started =
        listed &&
        ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    given.data(), given.size() * sizeof(HANDLE), nullptr,
                                    nullptr) &&
        ::CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                         nullptr, nullptr, &startup.StartupInfo, &process);
    if (listed) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    ::SetEnvironmentVariableW(kOutcomeVariable, nullptr);
    write_end.reset();
    null.reset();
    out.reset();
    err.reset();
    if (started) {
      UniqueHandle thread(process.hThread), child(process.hProcess);
      ::WaitForSingleObject(child.get(), INFINITE);
      if (read_end) outcome = ReadOutcome(read_end.get());
    }
    read_end.reset();
    return started != 0;
  }

 private:
  // An inheritable copy of a standard handle; none for none.
  static UniqueHandle Inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
      return UniqueHandle();
    return UniqueHandle(copy);
  }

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
  // about a named entry (in any letter case), or some may have been lost.
  // gone when the directory no longer answers.
  bool TakeChanges(const std::vector<std::string>& names, bool& gone) {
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
      for (const std::string& name : names)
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
  std::vector<std::unique_ptr<TableFolderNotice>> tables_;
  bool tables_lost_ = false;  // a table folder's notice was had, then lost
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
