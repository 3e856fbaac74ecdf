#include "run/watch_policy.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "base/cp437.h"
#include "base/entry_point.h"
#include "race/race_results_reader.h"
#include "race/results_print.h"
#include "run/fatal_error_report.h"
#include "scores/score_record.h"
#include "scores/score_table.h"
#include "services/failure.h"
#include "services/files.h"
#include "tracks/track_lookup.h"

namespace zh {

namespace {

constexpr char kResults[] = "results.txt";
// The simulation may write the results in pieces: they count once they
// have been left alone this long.
constexpr int kQuietMs = 400;
// Where the directory cannot be watched, it is looked at this often.
constexpr int kPollMs = 1000;
// A run that failed for a passing reason is made again this many times,
// this far apart, while the results stay the same.
constexpr int kRetries = 3;
constexpr int kRetryPauseMs = 5000;
// How long the watch waits for another run to let go of the directory, as
// a run waits for it.
constexpr int kLockSeconds = 30;
// Races left waiting for the league are published again this long after
// the league was last not reached, the pause doubling up to the most.
constexpr int kPublishPauseMs = 30'000;
constexpr int kMostPublishPauseMs = 600'000;

using Ms = std::chrono::milliseconds;

// A race as a run enters it: the track and the record built for it.
struct Race {
  Text track;
  Text record;
};

// A race a run has settled: entered, or found to have no table for its
// track in the catalogue.
struct Settled {
  Text record;
  bool no_table = false;
};

// Throws again what a catch took that is not the watch's to judge.
[[noreturn]] void ThrowAgain(const Caught& caught) {
  switch (caught.kind) {
    case Caught::Kind::Failure:
      throw caught.failure;
    case Caught::Kind::Interruption:
      throw Interruption{caught.signal};
    case Caught::Kind::NoMemory:
      throw std::bad_alloc();
    default:
      throw std::runtime_error(caught.what);
  }
}

// Reads the race from the results as a run reads it, touching nothing.
// False when a run could not read them either: the watch outlives such
// results.
bool ReadRace(FileSystem& fs, Race& race) {
  Files files(fs);
  RaceSummary summary;
  Caught caught = CatchAtEntry([&] {
    ReadRaceSummary(files, summary);
    FindDriverDetail(files, summary);
    race.record = BuildNewRecord(summary);
  });
  if (caught.kind == Caught::Kind::Failure) {
    files.CloseAllFilesQuietly();
    return false;
  }
  if (caught) ThrowAgain(caught);
  race.track = summary.TrackName;
  return true;
}

// Whether the race's record is in its track's table, read as the view
// reads it (the catalogue and the table, read access alone). False when
// either cannot be read.
bool InItsTable(FileSystem& fs, const Race& race) {
  Files files(fs);
  bool found = false;
  Caught caught = CatchAtEntry([&] {
    Text path;
    ScoreTable table(files);
    if (!FindScoreTablePath(files, race.track, path) || !table.OpenToRead(path)) return;
    table.ReadWhole();
    for (int n = 1; n <= table.RecordCount() && !found; ++n) {
      table.ReadRecord(n);
      found = table.RecordBuffer() == race.record;
    }
  });
  files.CloseAllFilesQuietly();
  if (caught && caught.kind != Caught::Kind::Failure) ThrowAgain(caught);
  return found;
}

// Failures that may be gone a moment later: the directory held by another
// run past the wait, a full disk, a device that failed, no handle or no
// memory left, a drive not ready. Any other failure comes again.
bool Passing(int number) {
  switch (number) {
    case kPermissionDenied:
    case kDiskFull:
    case kDeviceIoError:
    case kTooManyFiles:
    case kOutOfMemory:
    case kOutOfStringSpace:
    case kDiskNotReady:
      return true;
    default:
      return false;
  }
}

// A track's name for a status line, in ASCII look-alikes.
std::string Shown(const Text& track) {
  std::string shown;
  for (char c : track) shown += Cp437Glyph(static_cast<unsigned char>(c), false);
  return shown;
}

// The driver of a race's record, for a status line.
std::string PersonalBestDriver(const Race& race) {
  return Shown(TrimTrailing(FieldOf(race.record, kDriver)));
}

class Watch {
 public:
  Watch(FileSystem& fs, Observer& observer, Clock& clock, WatchCompanion* companion,
        const ModeLines& lines, WaitingPublisher* publisher)
      : fs_(fs),
        observer_(observer),
        clock_(clock),
        companion_(companion),
        lines_(lines),
        publisher_(publisher) {}

  // Watches until a key or a signal ends it (0) or the directory goes (1).
  int Run();

 private:
  int Timeout();
  void Look();
  void Enter();
  bool RaceTheRunRead(const ResultsPrint& read, Race& race);
  bool HeldByARun();
  bool PublishDue();
  void Publish();
  void NotReached();
  void Say(const std::string& line) { lines_.status(line); }

  FileSystem& fs_;
  Observer& observer_;
  Clock& clock_;
  WatchCompanion* companion_;
  const ModeLines& lines_;
  bool notified_ = false;
  bool pending_ = false;  // written, not yet quiet
  Clock::TimePoint quiet_at_;
  Clock::TimePoint next_look_;       // without notice
  ResultsPrint last_seen_;           // without notice: the last look
  ResultsPrint tried_;               // the results last judged
  std::map<Text, Settled> settled_;  // each track's race last settled
  int failures_ = 0;                 // passing failures of the results tried
  // Another run held the directory once the results were written: it may
  // have read them.
  bool contended_ = false;
  bool retry_ = false;
  Clock::TimePoint retry_at_;
  WaitingPublisher* publisher_;
  bool publish_ = false;  // races wait for the league
  Clock::TimePoint publish_at_;
  int publish_pause_ms_ = kPublishPauseMs;
};

int Watch::Run() {
  // What is there before the watch began is the player's to enter. It is
  // looked at before noticing starts and again just after, so results
  // written in between are not taken for old ones.
  ResultsPrint before;
  LookAtResults(fs_, before);
  Watching watching(observer_);
  notified_ = watching.noticed();
  if (companion_) companion_->Begin(fs_, observer_);
  tried_ = last_seen_ = before;
  Race race;
  if (before.length > 0 && ReadRace(fs_, race)) settled_[race.track] = Settled{race.record};
  Say("Watching for new race results (q or Ctrl-C to stop).\r\n");
  if (before.length > 0) {
    Say("The results.txt already here is not entered; a plain zel-hisc enters it.\r\n");
  }
  pending_ = true;
  quiet_at_ = next_look_ = clock_.Now() + Ms(kQuietMs);
  // What earlier runs left waiting goes at the first idle moment.
  publish_ = publisher_ != nullptr && publisher_->Waiting();
  publish_at_ = clock_.Now();

  for (;;) {
    char key = 0;
    WatchEvent event = observer_.Wait({kResults}, Timeout(), key);
    if (event == WatchEvent::Stop || (event == WatchEvent::Key && EndsWatch(key))) {
      watching.Stop();
      Say("\r\n");
      return 0;
    }
    if (event == WatchEvent::Gone) {
      watching.Stop();
      lines_.error("zel-hisc: the directory watched was removed; the watch ends\n");
      return 1;
    }
    if (event == WatchEvent::Written) {
      pending_ = true;
      quiet_at_ = clock_.Now() + Ms(kQuietMs);
      if (HeldByARun()) contended_ = true;
    }
    if (event == WatchEvent::Timeout) Look();
    if (event == WatchEvent::Timeout && PublishDue() && clock_.Now() >= publish_at_) Publish();
    if (companion_ && (event == WatchEvent::Tables ||
                       (event == WatchEvent::Timeout && companion_->LookInMs() == 0)))
      companion_->TablesChanged();
  }
}

// Until the next look or retry is due; -1 for none.
int Watch::Timeout() {
  bool any = false;
  Clock::TimePoint at;
  auto consider = [&](bool due, Clock::TimePoint when) {
    if (due && (!any || when < at)) at = when;
    any = any || due;
  };
  consider(notified_ && pending_, quiet_at_);
  consider(!notified_, next_look_);
  consider(retry_, retry_at_);
  consider(PublishDue(), publish_at_);
  const int look = companion_ ? companion_->LookInMs() : -1;
  consider(look >= 0, clock_.Now() + Ms(look));
  return any ? MillisecondsUntil(clock_, at) : -1;
}

void Watch::Look() {
  const auto now = clock_.Now();
  const bool look_due = notified_ ? pending_ && now >= quiet_at_ : now >= next_look_;
  const bool retry_due = retry_ && now >= retry_at_;
  if (!look_due && !retry_due) return;
  // A retry waits for results being written to be quiet.
  if (notified_ && pending_ && now < quiet_at_) {
    if (retry_due) retry_at_ = quiet_at_;
    return;
  }
  ResultsPrint print;
  const ResultsLook look = LookAtResults(fs_, print);
  if (look == ResultsLook::Held) {
    // A writer that shares them with no one (Windows): never taken for no
    // results. They are looked at again a second later, as long as they
    // are held, as a run tries a held table again.
    pending_ = true;
    quiet_at_ = next_look_ = now + Ms(kPollMs);
    if (retry_due) retry_at_ = quiet_at_;
    return;
  }
  const bool steady = look == ResultsLook::Steady;
  if (!notified_) {
    // Without notice, results count once two looks in a row agree.
    next_look_ = now + Ms(kPollMs);
    bool changing = !steady || !(print == last_seen_);
    last_seen_ = print;
    if (changing) {
      if (HeldByARun()) contended_ = true;
      if (retry_due) retry_at_ = next_look_;
      return;
    }
  } else if (!steady) {
    // Still growing: one long write gives no notice until it ends.
    pending_ = true;
    quiet_at_ = now + Ms(kQuietMs);
    if (retry_due) retry_at_ = quiet_at_;
    return;
  }
  pending_ = false;
  if (print == tried_) {
    if (retry_due) Enter();
    return;
  }
  // Other results: what was waiting for a retry is overtaken.
  retry_ = false;
  failures_ = 0;
  tried_ = print;
  if (print.length > 0) Enter();
}

// The run read other results than the watch tried: rewritten while it
// listed the folders. Those are the results judged now, and its race the
// one they give, when they are still there to be read.
bool Watch::RaceTheRunRead(const ResultsPrint& read, Race& race) {
  tried_ = read;
  ResultsPrint now;
  return LookAtResults(fs_, now) == ResultsLook::Steady && now == read && ReadRace(fs_, race);
}

// Whether races wait for the league and the watch is idle: no results
// being written, no run to make again.
bool Watch::PublishDue() { return publish_ && !retry_ && !(notified_ && pending_); }

// The league's connect timeout (2 s) and its bound on a statement are
// spent here, between two looks at the keys: a key typed meanwhile waits
// in the terminal and is answered right after, as during a run.
void Watch::Publish() {
  if (!publisher_->Waiting()) {
    publish_ = false;
    publish_pause_ms_ = kPublishPauseMs;
    return;
  }
  std::string line;
  const bool reached = publisher_->Publish(line);
  if (!line.empty()) Say(line + "\r\n");
  if (!reached) {
    NotReached();
    return;
  }
  publish_ = false;
  publish_pause_ms_ = kPublishPauseMs;
}

// The league was not reached (by a run or by the watch): tried again after
// the pause, which doubles.
void Watch::NotReached() {
  publish_ = true;
  publish_at_ = clock_.Now() + Ms(publish_pause_ms_);
  publish_pause_ms_ = std::min(2 * publish_pause_ms_, kMostPublishPauseMs);
}

// Whether another run holds the directory now.
bool Watch::HeldByARun() {
  SharedHold hold(observer_);
  return hold.Take(0) == OsResult::SharingViolation;
}

// Makes a run for the results tried, unless they give the race last
// settled for their track, or another run that held the directory entered
// it; results no run can read are run once, so the player sees the report.
void Watch::Enter() {
  retry_ = false;
  Race race;
  bool readable = ReadRace(fs_, race);
  if (readable) {
    auto it = settled_.find(race.track);
    if (it != settled_.end() && it->second.record == race.record) {
      Say(it->second.no_table
              ? "The race in results.txt was run already: its track had no table in the "
                "catalogue.\r\n"
              : "The race in results.txt is entered already.\r\n");
      return;
    }
  }
  // Another run that held the directory once the results were written may
  // have read them: the watch waits for it to let go, as its run would,
  // and its record in its table tells. One there already is the same race
  // (driver, car, lap and speed), which counts as entered too.
  bool held = false;
  if (readable && (contended_ || HeldByARun())) {
    SharedHold hold(observer_);
    held = hold.Take(kLockSeconds) != OsResult::Ok;
    if (!held && InItsTable(fs_, race)) {
      contended_ = false;
      settled_[race.track] = Settled{race.record};
      failures_ = 0;
      Say("The race in results.txt was entered meanwhile by another zel-hisc.\r\n");
      return;
    }
  }
  contended_ = false;
  // In the background the run shows nothing, and one line tells the race.
  const bool quiet = !observer_.InForeground();
  RunOutcome ended;
  if (held) {
    // Held past the wait: a run made now would end so, or wait on and
    // enter the race after the run that holds it.
    ended.error_number = kPermissionDenied;
  } else {
    if (!observer_.RunAgain(quiet, ended)) {
      Say("\r\nzel-hisc: the run could not be started.\r\n");
      return;
    }
    if (ended.results_length >= 0) {
      const ResultsPrint read{ended.results_length, ended.results_hash};
      if (!(read == tried_)) readable = RaceTheRunRead(read, race);
    }
    if (companion_)
      companion_->RunEnded(readable ? &race.track : nullptr, &race.record,
                           ended.error_number == 0 && ended.personal_best);
    // A run publishes what waits: what it left waiting, it could not.
    if (publisher_ && publisher_->Waiting()) {
      NotReached();
    } else if (publisher_) {
      publish_ = false;
      publish_pause_ms_ = kPublishPauseMs;
    }
  }
  const int outcome = ended.error_number;
  const std::string why = outcome > 0 ? "\"" + ErrorMessage(outcome) + "\"" : "";
  // A run that failed once it had written to the table may have entered
  // the race: making it again could enter it twice.
  if (outcome > 0 && ended.table_changed) {
    if (readable) settled_[race.track] = Settled{race.record};
    Say("zel-hisc: " + why +
        " while the table was written: not run again; zel-hisc --show "
        "shows the table.\r\n");
  } else if (outcome > 0 && Passing(outcome)) {
    if (failures_ < kRetries) {
      ++failures_;
      // Most often the directory held past the wait, by a run that may
      // yet read these results.
      contended_ = outcome == kPermissionDenied;
      retry_ = true;
      retry_at_ = clock_.Now() + Ms(kRetryPauseMs);
      Say("zel-hisc: " + why + ": run again in " + std::to_string(kRetryPauseMs / 1000) + " s (" +
          std::to_string(failures_) + " of " + std::to_string(kRetries) + ").\r\n");
      return;
    }
    Say("zel-hisc: " + why + " " + std::to_string(kRetries + 1) +
        " times: not entered; a plain zel-hisc enters it.\r\n");
  } else {
    // A race without a table is settled too: made again it would find none.
    if (readable) settled_[race.track] = Settled{race.record, outcome == 0 && ended.no_table};
    if (quiet) {
      const std::string what = readable ? " on " + Shown(race.track) : "";
      if (outcome == 0 && ended.no_table) {
        Say("zel-hisc: new results" + what + ": no table in the catalogue; not entered.\r\n");
      } else if (outcome == 0 && ended.personal_best && readable) {
        Say("zel-hisc: new results" + what + " entered: a new personal best for " +
            PersonalBestDriver(race) + ".\r\n");
      } else if (outcome == 0) {
        Say("zel-hisc: new results" + what + " entered.\r\n");
      } else if (outcome > 0) {
        Say("zel-hisc: new results" + what + ": " + why + ".\r\n");
      } else {
        Say("zel-hisc: new results" + what + ": the run ended without an outcome.\r\n");
      }
    }
  }
  failures_ = 0;
  // Beside the run's screen, which shows the top ten alone: the log knows
  // the best lap also of a race that did not make it.
  if (!quiet && outcome == 0 && ended.personal_best && readable)
    Say("zel-hisc: a new personal best for " + PersonalBestDriver(race) + " on " +
        Shown(race.track) + ".\r\n");
  Say("Watching for new race results (q or Ctrl-C to stop).\r\n");
}

}  // namespace

bool EndsWatch(char key) { return key == 'q' || key == 'Q' || key == 3 || key == 4; }

int RunWatch(FileSystem& fs, Observer& observer, Clock& clock, WatchCompanion* companion,
             const ModeLines& lines, WaitingPublisher* publisher) {
  // Two watches would enter every race twice.
  if (!observer.ClaimWatch()) {
    lines.error("zel-hisc: another watch is running in this directory\n");
    return 1;
  }
  int status = 0;
  // Nothing may end the watch with the terminal left raw: the watch's
  // noticing has stopped by the time a failure reaches this catch.
  Caught caught = CatchAtEntry([&] {
    Watch watch(fs, observer, clock, companion, lines, publisher);
    status = watch.Run();
  });
  return caught ? ModeEnds(caught, "watch", lines) : status;
}

int ModeEnds(const Caught& caught, const std::string& mode, const ModeLines& lines) {
  // A signal to stop that came while the mode read, as a wait tells one.
  if (caught.kind == Caught::Kind::Interruption) {
    lines.status("\r\n");
    return 0;
  }
  std::string why = caught.what;
  if (caught.kind == Caught::Kind::Failure) why = ErrorMessage(caught.failure.number);
  if (caught.kind == Caught::Kind::NoMemory) why = std::bad_alloc().what();
  lines.error("\nzel-hisc: the " + mode + " ends: " + why + "\n");
  return 1;
}

}  // namespace zh
