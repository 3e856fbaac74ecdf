/*
 * Folds the many Win32 error codes into the few OsResult values the file system code acts on, with
 * codes not listed becoming Other. FromWin32 takes a code the caller has already saved, while
 * LastError reads the thread's current one.
 */
#include "platform/windows_platform.h"

namespace zh {

OsResult FromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return OsResult::Ok;
    case ERROR_FILE_NOT_FOUND:
      return OsResult::NotFound;
    // A missing folder or a malformed name stays apart from NotFound, since
    // WindowsFileSystem::Create goes on to make a file only after NotFound.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return OsResult::PathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_INVALID_HANDLE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DIR_NOT_EMPTY:
      return OsResult::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return OsResult::SharingViolation;
    case ERROR_WRITE_PROTECT:
      return OsResult::WriteProtected;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return OsResult::DiskFull;
    case ERROR_CANNOT_MAKE:
      return OsResult::DirectoryFull;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OsResult::NoHandles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return OsResult::NoMemory;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
      return OsResult::NoDrive;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return OsResult::IoError;
    default:
      return OsResult::Other;
  }
}

// Call this directly after the failed call, for a further system call may overwrite the thread's
// error code.
OsResult LastError() { return FromWin32(::GetLastError()); }

}  // namespace zh
