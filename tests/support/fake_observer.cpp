/*
 * Plays back a script of timed events against a FakeClock. After and At keep the script sorted by
 * instant, Wait takes events off its front, and both Wait and LockShared move the clock, so a wait
 * for the lock can make scripted events fall due before the next Wait. The other calls record what
 * they were asked and give the answers the test has set.
 */
#include "support/fake_observer.h"

#include <algorithm>
#include <utility>

namespace zh::test {

void FakeObserver::After(std::chrono::milliseconds after, WatchEvent event,
                         std::function<void()> action, char key) {
  At(clock_.Now() + after, event, std::move(action), key);
}

void FakeObserver::At(Clock::TimePoint when, WatchEvent event, std::function<void()> action,
                      char key) {
  // upper_bound places a new event after those of the same instant, so ties play in the order they
  // were scripted.
  auto place = std::upper_bound(script_.begin(), script_.end(), when,
                                [](Clock::TimePoint t, const Scripted& s) { return t < s.when; });
  script_.insert(place, Scripted{when, event, std::move(action), key});
  last_ = std::max(last_, when);
}

OsResult FakeObserver::LockShared(int seconds) {
  lock_seconds.push_back(seconds);
  lock_times.push_back(clock_.Now());
  if (held_by_a_run) return OsResult::SharingViolation;
  const Clock::TimePoint now = clock_.Now();
  if (now < held_until) {
    // With 5 s left, asking for 3 s moves the clock 3 s and is refused; asking for 10 s moves it 5
    // s and locks.
    clock_.Advance(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(held_until - now),
                            std::chrono::milliseconds(std::chrono::seconds(seconds))));
    if (clock_.Now() < held_until) return OsResult::SharingViolation;
  }
  ++locks;
  return OsResult::Ok;
}

bool FakeObserver::StartWatching() {
  watching = true;
  return noticing;
}

bool FakeObserver::WatchTables(const std::vector<std::string>& folders) {
  tables_watched.push_back(folders);
  return tables_noticed;
}

WatchEvent FakeObserver::Wait(const std::vector<std::string>& names, int timeout_ms, char& key) {
  waited_for.push_back(names);
  const Clock::TimePoint now = clock_.Now();
  const Clock::TimePoint due =
      timeout_ms < 0 ? Clock::TimePoint::max() : now + std::chrono::milliseconds(timeout_ms);
  if (script_.empty() || script_.front().when > due) {
    if (timeout_ms < 0 || due > last_ + std::chrono::minutes(10)) return WatchEvent::Stop;
    clock_.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
    return WatchEvent::Timeout;
  }
  // The event leaves the script before its action runs, since the action may script further
  // events.
  Scripted next = std::move(script_.front());
  script_.erase(script_.begin());
  if (next.when > now) {
    clock_.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(next.when - now));
  }
  if (next.action) next.action();
  key = next.key;
  return next.event;
}

bool FakeObserver::RunAgain(bool quiet, RunOutcome& outcome) {
  if (!can_run) return false;
  ++runs;
  quiet_runs.push_back(quiet);
  outcome = run ? run() : RunOutcome{0, false};
  return true;
}

}  // namespace zh::test
