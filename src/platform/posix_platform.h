#ifndef SRC_PLATFORM_POSIX_PLATFORM_H_
#define SRC_PLATFORM_POSIX_PLATFORM_H_

// Part of the POSIX platform: included by posix_*.cpp files only.

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace zh {

// Owns a descriptor and closes it once, on every way out: an early return
// or a throw. Closing keeps errno, so the error of the call before it is
// the one reported. -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to a caller that closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int e = errno;
      ::close(fd_);
      errno = e;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// errno to the system's answer, in one place (posix_errors.cpp).
OsResult FromErrno(int e);

// Installs handler for the signal unless the signal was ignored when the
// process started (posix_process.cpp). No SA_RESTART: a wait returns, and
// the run looks at the interruption.
void HandleSignal(int signal, void (*handler)(int));

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_PLATFORM_H_
