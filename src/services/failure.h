/*
 * Names the error numbers that file operations raise and declares the call that raises them; none
 * is zero, which CheckName returns for a usable name.
 */
#ifndef SRC_SERVICES_FAILURE_H_
#define SRC_SERVICES_FAILURE_H_

#include "base/failure.h"

namespace zh {

constexpr ErrorNumber kIllegalFunctionCall = 5;
constexpr ErrorNumber kOverflow = 6;
constexpr ErrorNumber kOutOfMemory = 7;
constexpr ErrorNumber kTypeMismatch = 13;
constexpr ErrorNumber kOutOfStringSpace = 14;
constexpr ErrorNumber kDeviceFault = 25;
// Opening on number 0 or 256 gives this, as does using a number that is not open.
constexpr ErrorNumber kBadFileNameOrNumber = 52;
constexpr ErrorNumber kFileNotFound = 53;
constexpr ErrorNumber kBadFileMode = 54;
constexpr ErrorNumber kFileAlreadyOpen = 55;
constexpr ErrorNumber kDeviceIoError = 57;
constexpr ErrorNumber kDiskFull = 61;
// Reading lines from a file open ForWriting gives this too, not 54.
constexpr ErrorNumber kInputPastEndOfFile = 62;
constexpr ErrorNumber kBadRecordNumber = 63;
constexpr ErrorNumber kBadFileName = 64;
constexpr ErrorNumber kTooManyFiles = 67;
constexpr ErrorNumber kDeviceUnavailable = 68;
constexpr ErrorNumber kPermissionDenied = 70;
constexpr ErrorNumber kDiskNotReady = 71;
constexpr ErrorNumber kDiskMediaError = 72;
constexpr ErrorNumber kPathFileAccessError = 75;
constexpr ErrorNumber kPathNotFound = 76;

// Must not return: Files::Get dereferences its iterator straight after this call would have
// refused a missing number.
[[noreturn]] void Raise(ErrorNumber number, Site site);

}  // namespace zh

#endif  // SRC_SERVICES_FAILURE_H_
