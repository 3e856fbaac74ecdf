#ifndef SRC_PLATFORM_POSIX_PLATFORM_H_
#define SRC_PLATFORM_POSIX_PLATFORM_H_

// Part of the POSIX platform: included by posix_*.cpp files only.

#include "platform/platform.h"

namespace zh {

// errno to the system's answer, in one place (posix_errors.cpp).
OsResult FromErrno(int e);

// Installs handler for the signal unless the signal was ignored when the
// process started (posix_process.cpp). No SA_RESTART: a wait returns, and
// the run looks at the interruption.
void HandleSignal(int signal, void (*handler)(int));

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_PLATFORM_H_
