#ifndef SRC_BASE_INTERRUPTION_H_
#define SRC_BASE_INTERRUPTION_H_

namespace zh {

// A request from outside to end the run (Ctrl-C, a hang-up, a kill). It
// never cuts a file change short: it is noted when it arrives and honoured
// at the next safe point, between the stages of a run and while the run
// waits (for the lock, for a key, for input that does not come).
struct Interruption {
  int signal;
};

// Notes the request; safe to call from a signal handler.
void RequestInterruption(int signal);

// The signal of the request noted, 0 when there is none.
int PendingInterruption();

// A safe point: throws the Interruption noted, if any.
void HonourInterruption();

}  // namespace zh

#endif  // SRC_BASE_INTERRUPTION_H_
