/*
 * Runs the watch on the current directory with a steady clock, handing it standard output and
 * standard error for its lines and, in the league's build, a publisher for races still waiting.
 */
#include "run/watch.h"

#include <string>

#include "base/clock.h"
#include "league/joined_league.h"
#include "platform/platform.h"

namespace zh {

namespace {

// The league's build publishes, between runs, what waits for the league.
class LeaguePublisher final : public WaitingPublisher {
 public:
  explicit LeaguePublisher(FileSystem& fs) : fs_(fs) {}
  bool Waiting() override { return RacesWaiting(fs_); }
  bool Publish(std::string& line) override {
    const PublishOutcome published = PublishWaiting(fs_);
    line = published.line;
    // Turned round for the watch, which takes false as a league not reached and tries again after
    // a pause that doubles.
    return !published.failed;
  }

 private:
  FileSystem& fs_;
};

}  // namespace

void SayStatus(const std::string& line) {
  std::string reason;
  WriteStandardOutput(line, reason);
}

ModeLines StandardLines() {
  return ModeLines{SayStatus, [](const std::string& line) { WriteStandardError(line); }};
}

int WatchMain(WatchCompanion* companion) {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  LeaguePublisher publisher(*fs);
  return RunWatch(*fs, *observer, SteadyClock(), companion, StandardLines(),
                  LeagueBuilt() ? &publisher : nullptr);
}

}  // namespace zh
