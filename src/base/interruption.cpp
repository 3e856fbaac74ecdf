/*
 * Keeps the first signal noted in one flag, never cleared here, so each later safe point throws
 * again.
 */
#include "base/interruption.h"

#include <csignal>

namespace zh {

namespace {

volatile std::sig_atomic_t pending = 0;

}  // namespace

void RequestInterruption(int signal) {
  if (pending == 0) pending = signal;
}

int PendingInterruption() { return pending; }

void HonourInterruption() {
  if (pending != 0) throw Interruption{pending};
}

}  // namespace zh
