#ifndef SRC_PLATFORM_WINDOWS_PLATFORM_H_
#define SRC_PLATFORM_WINDOWS_PLATFORM_H_

// Part of the Windows platform: included by windows*.cpp files only.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace zh {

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
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// The identity of a directory as a name part: "VOLUME-INDEX", empty when it
// cannot be told.
std::wstring DirectoryIdentityName(const std::wstring& directory);

std::unique_ptr<Observer> NewWindowsObserver();

}  // namespace zh

#endif  // SRC_PLATFORM_WINDOWS_PLATFORM_H_
