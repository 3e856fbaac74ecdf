#ifndef SRC_PLATFORM_POSIX_SIGNALS_BLOCKED_H_
#define SRC_PLATFORM_POSIX_SIGNALS_BLOCKED_H_

#include <pthread.h>
#include <signal.h>

namespace zh {

// Every signal blocked on the calling thread for its scope, however it is
// left: a thread started meanwhile is born with them all blocked, so none
// is ever delivered to it.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &was_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t was_;
};

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_SIGNALS_BLOCKED_H_
