#ifndef SRC_PLATFORM_WINDOWS_PLATFORM_H_
#define SRC_PLATFORM_WINDOWS_PLATFORM_H_

// Part of the Windows platform: included by windows*.cpp files only.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace zh {

// Owns a handle and closes it once with Close, on every way out: an early
// return or a throw. Either of the system's "no handle" values (nullptr,
// INVALID_HANDLE_VALUE) is none, and get() gives back the one stored, so
// the usual tests of a call's answer still hold. Closing keeps the last
// error, so the error of the call before it is the one reported.
template <typename Close>
class UniqueWinHandle {
 public:
  UniqueWinHandle() = default;
  explicit UniqueWinHandle(HANDLE h) : h_(h) {}
  UniqueWinHandle(UniqueWinHandle&& other) noexcept : h_(other.release()) {}
  UniqueWinHandle& operator=(UniqueWinHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueWinHandle(const UniqueWinHandle&) = delete;
  UniqueWinHandle& operator=(const UniqueWinHandle&) = delete;
  ~UniqueWinHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (*this) {
      DWORD e = ::GetLastError();
      Close()(h_);
      ::SetLastError(e);
    }
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

struct CloseWithCloseHandle {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct CloseWithFindClose {
  void operator()(HANDLE h) const { ::FindClose(h); }
};
using UniqueHandle = UniqueWinHandle<CloseWithCloseHandle>;
using UniqueFind = UniqueWinHandle<CloseWithFindClose>;  // FindFirstFile's

// Names within the tool are code page 437 bytes; the system takes UTF-16.
// A character that code page 437 cannot hold becomes "?", which no DOS name
// holds; the file system spells such a name by its short (8.3) name.
std::wstring WideFromCp437(const std::string& bytes);
std::string Cp437FromWide(const std::wstring& wide);

// GetLastError's answer to the system's answer, in one place
// (windows_errors.cpp); LastError maps the last error of the thread.
OsResult FromWin32(DWORD error);
OsResult LastError();

// Files are opened to share reading, writing and deleting with others.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The run's lock on a directory: a named mutex made of the directory's
// volume and file index, so that no file is added to the directory and the
// lock goes when its holder ends. The view takes it as a run does, only for
// the moment it reads. Waits up to the given seconds, then answers
// SharingViolation; Interrupted when the run is interrupted meanwhile.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::wstring& directory);
  ~DirectoryLock();
  OsResult Acquire(int seconds);
  void Release();

 private:
  std::wstring directory_;
  UniqueHandle mutex_;
  bool held_ = false;
};

// The identity of a directory as a name part: "VOLUME-INDEX", empty when it
// cannot be told.
std::wstring DirectoryIdentityName(const std::wstring& directory);

std::unique_ptr<Observer> NewWindowsObserver();

}  // namespace zh

#endif  // SRC_PLATFORM_WINDOWS_PLATFORM_H_
