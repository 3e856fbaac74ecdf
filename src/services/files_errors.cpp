/*
 * Turns results of file system calls into error numbers, which callers then raise. Opening and
 * creating share one table: CreateError settles the results that differ and hands the rest to
 * OpenError. TransferError stands apart, for files already open.
 */
#include "base/interruption.h"
#include "services/files_internal.h"

namespace zh {

ErrorNumber OpenError(OsResult r, FileMode mode) {
  switch (r) {
    case OsResult::PathNotFound:
      return kPathNotFound;
    case OsResult::SharingViolation:
    case OsResult::WriteProtected:
      return kPermissionDenied;
    case OsResult::AccessDenied:
    case OsResult::NotAFile:
      return kPathFileAccessError;
    case OsResult::NoDrive:
      return kDeviceUnavailable;
    case OsResult::IoError:
      return kDeviceIoError;
    default:
      break;
  }
  // Reached by results without a case above, so the same refusal gives a different number for each
  // mode.
  switch (mode) {
    case FileMode::ForReading:
      return kFileNotFound;
    case FileMode::ForWriting:
      return kTooManyFiles;
    case FileMode::ForRecords:
      return kPathFileAccessError;
  }
  return kFileNotFound;
}

// DiskFull gives kTooManyFiles here but kDiskFull in TransferError. SharingViolation must be
// caught before delegating, since OpenError would answer kPermissionDenied.
ErrorNumber CreateError(OsResult r, FileMode mode) {
  switch (r) {
    case OsResult::DirectoryFull:
    case OsResult::DiskFull:
      return kTooManyFiles;
    case OsResult::AccessDenied:
    case OsResult::SharingViolation:
      return kPathFileAccessError;
    case OsResult::NoHandles:
    case OsResult::NoMemory:
    case OsResult::Other:
      return OpenError(OsResult::Other, mode);
    default:
      return OpenError(r, mode);
  }
}

ErrorNumber TransferError(OsResult r) {
  // If this call returns, Interrupted falls to the default below.
  if (r == OsResult::Interrupted) HonourInterruption();
  switch (r) {
    case OsResult::DiskFull:
      return kDiskFull;
    case OsResult::SharingViolation:
    case OsResult::WriteProtected:
      return kPermissionDenied;
    case OsResult::IoError:
      return kDeviceIoError;
    default:
      return kPathFileAccessError;
  }
}

}  // namespace zh
