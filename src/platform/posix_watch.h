#ifndef SRC_PLATFORM_POSIX_WATCH_H_
#define SRC_PLATFORM_POSIX_WATCH_H_

#include <memory>

#include "platform/platform.h"

namespace zh {

// The observer of the current directory: a shared flock on it, inotify on
// it, keys from standard input, signals through a signalfd, and the run
// started again from /proc/self/exe.
std::unique_ptr<Observer> NewPosixObserver();

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_WATCH_H_
