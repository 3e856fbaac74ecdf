/*
 * Serves the system's monotonic time through one shared object made on first use.
 */
#include "base/clock.h"

namespace zh {

namespace {

class Steady final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& SteadyClock() {
  static Steady steady;
  return steady;
}

}  // namespace zh
