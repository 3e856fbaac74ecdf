#ifndef SRC_BASE_CLOCK_H_
#define SRC_BASE_CLOCK_H_

#include <chrono>

namespace zh {

// The time by which a policy that waits or retries goes, handed in by its
// caller: the system's steady clock in the tool, a simulated one in tests.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
};

// The system's steady clock.
Clock& SteadyClock();

// Whole milliseconds from now until at, 0 once it has passed.
inline int MillisecondsUntil(Clock& clock, Clock::TimePoint at) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - clock.Now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace zh

#endif  // SRC_BASE_CLOCK_H_
