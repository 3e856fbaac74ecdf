/*
 * Sorts an errno value handed in by the caller into the OsResult outcomes the POSIX file calls
 * return, without reading errno itself.
 */
#include <cerrno>

#include "platform/posix_platform.h"

namespace zh {

OsResult FromErrno(int e) {
  switch (e) {
    case 0:
      return OsResult::Ok;
    case ENOENT:
      return OsResult::NotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return OsResult::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADF:
    // Create turns EEXIST into Ok before it would get here.
    case EEXIST:
      return OsResult::AccessDenied;
    case ETXTBSY:
    case EAGAIN:
    case EBUSY:
      return OsResult::SharingViolation;
    case EROFS:
      return OsResult::WriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OsResult::DiskFull;
    case EMLINK:
      return OsResult::DirectoryFull;
    case EMFILE:
    case ENFILE:
      return OsResult::NoHandles;
    case ENOMEM:
      return OsResult::NoMemory;
    case EIO:
      return OsResult::IoError;
    // EINTR ends up here too, so a call worth repeating must loop before its error is converted.
    default:
      return OsResult::Other;
  }
}

}  // namespace zh
