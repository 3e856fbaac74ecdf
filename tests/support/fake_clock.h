#ifndef TESTS_SUPPORT_FAKE_CLOCK_H_
#define TESTS_SUPPORT_FAKE_CLOCK_H_

#include <chrono>

#include "base/clock.h"

namespace zh {

// Simulated time: it stands still until a test (or a fake that stands for
// a wait) moves it on.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  // Far from the epoch, so that nothing mistakes it for "no time".
  TimePoint now_ = TimePoint{} + std::chrono::hours(1000);
};

}  // namespace zh

#endif  // TESTS_SUPPORT_FAKE_CLOCK_H_
