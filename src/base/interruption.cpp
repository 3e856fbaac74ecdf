#include "base/interruption.h"

#include <atomic>

namespace zh {

namespace {

// Set from a signal handler, or on Windows from the console handler's own
// thread, while the run's thread reads it: an atomic that takes no lock.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void RequestInterruption(int signal) {
  // The first request wins; those after it change nothing.
  int none = 0;
  pending.compare_exchange_strong(none, signal);
}

int PendingInterruption() { return pending.load(); }

void HonourInterruption() {
  if (int signal = pending.load()) throw Interruption{signal};
}

}  // namespace zh
