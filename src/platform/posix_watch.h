#ifndef SRC_PLATFORM_POSIX_WATCH_H_
#define SRC_PLATFORM_POSIX_WATCH_H_

#include <memory>

#include "platform/platform.h"

namespace zh {

// The observer of the current directory: a shared flock on it, inotify on
// it, keys from standard input, signals let through only between runs, and the run
// started again from its own program file.
std::unique_ptr<Observer> NewPosixObserver();

// Notes where the tool's program file is, from argv[0], for a system
// without /proc/self/exe; called before anything changes directory.
void NotePosixProgram(const char* argv0);

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_WATCH_H_
