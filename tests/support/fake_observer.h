#ifndef TESTS_SUPPORT_FAKE_OBSERVER_H_
#define TESTS_SUPPORT_FAKE_OBSERVER_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_clock.h"

namespace zh::test {

// An observer in simulated time. What the directory, the keyboard and the
// runs do is a script of events at instants of a FakeClock; Wait moves the
// clock on to the next event or by its timeout, whichever comes first, and
// does the event's action (writing a file, say) before it tells the event.
// Once the script is done, time-outs still pass until ten simulated minutes
// after its last event; then, or at once when there is nothing to wait for,
// Wait tells Stop, so a policy under test always comes to an end.
class FakeObserver final : public Observer {
 public:
  explicit FakeObserver(FakeClock& clock) : clock_(clock), last_(clock.Now()) {}

  // Scripts an event `after` the clock's present instant.
  void After(std::chrono::milliseconds after, WatchEvent event, std::function<void()> action = {},
             char key = 0);
  // Scripts an event at an instant.
  void At(Clock::TimePoint when, WatchEvent event, std::function<void()> action = {},
          char key = 0);

  // What a run that RunAgain starts does, and how it ends; by default it
  // ends normally and changes nothing.
  std::function<RunOutcome()> run;
  // Whether RunAgain can start a run at all.
  bool can_run = true;
  // The answers of the calls, which a test sets.
  bool noticing = true;         // StartWatching
  bool tables_noticed = true;   // WatchTables
  bool foreground = true;       // InForeground
  bool claimable = true;        // ClaimWatch
  bool held_by_a_run = false;   // LockShared answers SharingViolation at once
  // A run holds the directory until then: LockShared waits for it, moving
  // the clock on, for as long as it is asked to.
  Clock::TimePoint held_until{};

  // What the policy did.
  int runs = 0;
  std::vector<bool> quiet_runs;  // RunAgain's quiet, run by run
  int locks = 0;
  int unlocks = 0;
  std::vector<int> lock_seconds;  // as asked
  std::vector<Clock::TimePoint> lock_times;  // the instant of each LockShared
  bool watching = false;
  std::vector<std::vector<std::string>> tables_watched;  // each WatchTables
  std::vector<std::vector<std::string>> waited_for;      // each Wait's names

  OsResult LockShared(int seconds) override;
  void Unlock() override { ++unlocks; }
  bool ClaimWatch() override { return claimable; }
  bool StartWatching() override;
  void StopWatching() override { watching = false; }
  bool WatchTables(const std::vector<std::string>& folders) override;
  WatchEvent Wait(const std::vector<std::string>& names, int timeout_ms, char& key) override;
  bool InForeground() override { return foreground; }
  bool RunAgain(bool quiet, RunOutcome& outcome) override;

 private:
  struct Scripted {
    Clock::TimePoint when;
    WatchEvent event;
    std::function<void()> action;
    char key;
  };

  FakeClock& clock_;
  std::vector<Scripted> script_;  // in order of instant, then of scripting
  Clock::TimePoint last_;         // the instant of the last event scripted
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAKE_OBSERVER_H_
