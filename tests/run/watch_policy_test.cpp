// The watch's policy in simulated time: the directory, the keys and the
// runs are a script of a FakeObserver, the results sit in memory, and each
// case takes milliseconds whatever the pauses it plays.

#include "run/watch_policy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/entry_point.h"
#include "base/interruption.h"
#include "run/fatal_error_report.h"
#include "run/main_sequence.h"
#include "run/program.h"
#include "services/failure.h"
#include "support/fake_clock.h"
#include "support/fake_observer.h"
#include "support/fake_terminal.h"
#include "support/faulty_file_system.h"
#include "support/file_system_wrapper.h"
#include "support/memory_file_system.h"
#include "support/memory_stage_fixture.h"
#include "support/results_file.h"

namespace zh {
namespace {

using std::chrono::milliseconds;
using test::FakeObserver;
using test::MemoryFileSystem;

const std::string kWatching = "Watching for new race results (q or Ctrl-C to stop).\r\n";
const std::string kAlready = "The race in results.txt is entered already.\r\n";
const std::string kEnd = "\r\n";

std::string Retry(const std::string& why, int n) {
  return "zel-hisc: \"" + why + "\": run again in 5 s (" + std::to_string(n) + " of 3).\r\n";
}

// Results told apart by a short name: A and B are two races on the
// example's track, A+ is A with a line more that keeps its race, A/2 the
// first half of A, L a race on a track no catalogue lists (L+ as A+),
// x results no run can read.
std::string Results(const std::string& name) {
  auto race = [](const std::string& track, const std::string& speed) {
    return test::CrLf(test::ResultsLines(track, speed));
  };
  const std::string a = race("Circuit de la C\x93te", "140.000");
  if (name == "A") return a;
  if (name == "A+") return a + "Race time: 32:10.5\r\n";
  if (name == "A/2") return a.substr(0, a.size() / 2);
  if (name == "B") return race("Circuit de la C\x93te", "141.000");
  if (name == "L") return race("Laguna Ridge", "140.000");
  if (name == "L+") return race("Laguna Ridge", "140.000") + "Race time: 32:10.5\r\n";
  if (name == "x") return "x";
  return "";
}

std::string NameOf(const std::string& bytes) {
  for (const char* name : {"A", "A+", "A/2", "B", "L", "L+", "x"})
    if (Results(name) == bytes) return name;
  return "<other>";
}

// Results written at an instant of the script, in milliseconds from the
// watch's start.
struct Write {
  int at;
  const char* results;
};

// A run as the watch made it: when, and on which results.
struct Made {
  long at;
  std::string results;
  bool operator==(const Made&) const = default;
};

void PrintTo(const Made& run, std::ostream* os) { *os << run.results << "@" << run.at; }

// A watch's world in memory: the results, the observer's script, the
// runs, and what the watch said.
struct Scene {
  Scene() : observer(clock), start(clock.Now()) {
    observer.run = [this] {
      runs.push_back({Now(), NameOf(disk.Read("results.txt"))});
      if (run_in_process) return RunInProcess();
      if (outcomes.empty()) return RunOutcome{0, false};
      RunOutcome next = outcomes.front();
      outcomes.erase(outcomes.begin());
      return next;
    };
  }

  // Milliseconds since the watch's start.
  long Now() {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(clock.Now() - start).count());
  }

  // Scripts results written at an instant: a write the observer tells, or
  // where it notices nothing, one only a look finds.
  void Script(const Write& write) {
    std::string bytes = Results(write.results);
    observer.At(start + milliseconds(write.at),
                observer.noticing ? WatchEvent::Written : WatchEvent::Timeout,
                [this, bytes] { disk.Write("results.txt", bytes); });
  }

  // Runs the watch to its end, on fs when given (else the disk).
  int Watch(WatchCompanion* companion = nullptr, FileSystem* fs = nullptr) {
    ModeLines said{[this](const std::string& line) { Said(lines, line); },
                    [this](const std::string& line) { Said(errors, line); }};
    return RunWatch(fs ? *fs : disk, observer, clock, companion, said);
  }
  void Said(std::vector<std::string>& to, const std::string& line) {
    to.push_back(line);
    watching_when_said.push_back(observer.watching);
  }

  // The example simulation directory in memory, and runs that are the
  // real run on it, in this process, ending as the tool's main ends them.
  void RealRuns() {
    const std::filesystem::path example = SOURCE_DIR "/examples/sim";
    for (const auto& e : std::filesystem::recursive_directory_iterator(example)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      disk.Write(e.path().lexically_relative(example).generic_string(),
                 std::string(std::istreambuf_iterator<char>(in), {}));
    }
    disk.Write("results.txt", "");
    run_in_process = true;
  }
  RunOutcome RunInProcess(bool for_watch = true) {
    test::ScriptedInterpreter interpreter;
    interpreter.environment = {"COMSPEC=C:\\COMMAND.COM"};
    interpreter.action = [this] {
      disk.Write("TempTrak.Dat", "C:\\TRACKS\\COTE.TXT\r\n");
      if (while_listing) std::exchange(while_listing, nullptr)();
    };
    test::FakeTerminal terminal;
    Program program(for_watch && runs_on ? *runs_on : disk, interpreter, terminal);
    program.for_watch = for_watch;
    int error_number = 0;
    Caught caught = CatchAtEntry([&] {
      RunMainSequence(program);
      NormalEnd(program);
    });
    if (caught.kind == Caught::Kind::Failure) {
      FatalErrorReport(program, caught.failure);
      error_number = caught.failure.number;
    }
    EXPECT_TRUE(!caught || caught.kind == Caught::Kind::Failure) << caught.what;
    screens.push_back(terminal.output);
    return OutcomeOf(program, error_number);
  }
  long Records() const { return static_cast<long>(disk.Read("TRACKS/COTE.HSC").size() / 75); }

  FakeClock clock;
  MemoryFileSystem disk;
  FakeObserver observer;
  const Clock::TimePoint start;
  std::vector<RunOutcome> outcomes;  // the runs' ends in turn, then normal ones
  bool run_in_process = false;
  FileSystem* runs_on = nullptr;        // the watch's runs, when not the disk
  std::function<void()> while_listing;  // done once, while a run lists the folders
  std::vector<Made> runs;
  std::vector<std::string> screens;  // of the runs in this process, in turn
  std::vector<std::string> lines, errors;
  std::vector<bool> watching_when_said;  // for each line or error, in turn
};

// A script of results and of the runs' ends, and what the watch makes of
// it: the runs it makes, when, on which results, and its status lines.
struct Case {
  const char* name;
  std::vector<Write> writes;
  std::vector<RunOutcome> outcomes;
  std::vector<Made> runs;
  std::vector<std::string> lines;
  bool noticing = true;
  bool foreground = true;
};

// Plays a case in a scene of its own.
void Play(const Case& c) {
  SCOPED_TRACE(c.name);
  Scene scene;
  scene.observer.noticing = c.noticing;
  scene.observer.foreground = c.foreground;
  scene.outcomes = c.outcomes;
  for (const Write& w : c.writes) scene.Script(w);
  EXPECT_EQ(0, scene.Watch());
  EXPECT_EQ(c.runs, scene.runs);
  EXPECT_EQ(c.lines, scene.lines);
  EXPECT_EQ(std::vector<bool>(c.runs.size(), !c.foreground), scene.observer.quiet_runs);
  EXPECT_TRUE(scene.errors.empty());
}

TEST(WatchPolicyTest, MakesOneRunForEachNewRace) {
  const std::vector<Case> cases = {
      // Each run comes once the results have been left alone 400 ms.
      {"one write", {{1000, "A"}}, {}, {{1400, "A"}}, {kWatching, kWatching, kEnd}},
      {"two pieces 100 ms apart: one run, once whole",
       {{1000, "A/2"}, {1100, "A"}},
       {},
       {{1500, "A"}},
       {kWatching, kWatching, kEnd}},
      {"a second piece 3 s later that keeps the race",
       {{1000, "A"}, {4000, "A+"}},
       {},
       {{1400, "A"}},
       {kWatching, kWatching, kAlready, kEnd}},
      {"the same bytes again",
       {{1000, "A"}, {3000, "A"}},
       {},
       {{1400, "A"}},
       {kWatching, kWatching, kEnd}},
      {"two races, then the first again",
       {{1000, "A"}, {4000, "B"}, {7000, "A"}},
       {},
       {{1400, "A"}, {4400, "B"}, {7400, "A"}},
       {kWatching, kWatching, kWatching, kWatching, kEnd}},
      {"results no run can read, run once",
       {{1000, "x"}, {3000, "x"}, {5000, "A"}},
       {{kIllegalFunctionCall, false}},
       {{1400, "x"}, {5400, "A"}},
       {kWatching, kWatching, kWatching, kEnd}},
      // Without notice, results count once two looks a second apart agree.
      {"unnoticed: two looks agree",
       {{1000, "A"}},
       {},
       {{2400, "A"}},
       {kWatching, kWatching, kEnd},
       false},
      {"unnoticed: changed between two looks",
       {{1000, "A"}, {1900, "B"}},
       {},
       {{3400, "B"}},
       {kWatching, kWatching, kEnd},
       false},
      // In the background the run shows nothing and one line tells the race.
      {"background: entered",
       {{1000, "A"}},
       {},
       {{1400, "A"}},
       {kWatching, "zel-hisc: new results on Circuit de la Cote entered.\r\n", kWatching, kEnd},
       true,
       false},
      {"background: a lasting failure",
       {{1000, "A"}},
       {{kPathFileAccessError, false}},
       {{1400, "A"}},
       {kWatching, "zel-hisc: new results on Circuit de la Cote: \"Path/File access error\".\r\n",
        kWatching, kEnd},
       true,
       false},
      {"background: no outcome",
       {{1000, "A"}},
       {{-1, false}},
       {{1400, "A"}},
       {kWatching,
        "zel-hisc: new results on Circuit de la Cote: the run ended without an outcome.\r\n",
        kWatching, kEnd},
       true,
       false},
      {"background: results no run can read",
       {{1000, "x"}},
       {{kIllegalFunctionCall, false}},
       {{1400, "x"}},
       {kWatching, "zel-hisc: new results: \"Illegal function call\".\r\n", kWatching, kEnd},
       true,
       false},
  };
  for (const Case& c : cases) Play(c);
}

// A run that failed for a passing reason is made again 5 s later, three
// times at most, while the results stay the same; one that failed for a
// lasting reason, or once it had written the table, is not.
TEST(WatchPolicyTest, MakesAgainRunsThatFailedForAPassingReason) {
  const std::string kFourTimes =
      "zel-hisc: \"Disk full\" 4 times: not entered; a plain zel-hisc enters it.\r\n";
  const std::vector<Case> cases = {
      // The directory held by another run past the run's wait of 30 s.
      {"directory held past the wait, then free",
       {{1000, "A"}},
       {{kPermissionDenied, false}},
       {{1400, "A"}, {6400, "A"}},
       {kWatching, Retry("Permission denied", 1), kWatching, kEnd}},
      // Not entered: the same race in other bytes is run again.
      {"disk full four times",
       {{1000, "A"}, {30000, "A+"}},
       {{kDiskFull, false}, {kDiskFull, false}, {kDiskFull, false}, {kDiskFull, false}},
       {{1400, "A"}, {6400, "A"}, {11400, "A"}, {16400, "A"}, {30400, "A+"}},
       {kWatching, Retry("Disk full", 1), Retry("Disk full", 2), Retry("Disk full", 3), kFourTimes,
        kWatching, kWatching, kEnd}},
      {"a lasting failure",
       {{1000, "A"}, {9000, "A+"}},
       {{kPathFileAccessError, false}},
       {{1400, "A"}},
       {kWatching, kWatching, kAlready, kEnd}},
      {"a failure after the table was written",
       {{1000, "A"}, {9000, "A+"}},
       {{kDiskFull, true}},
       {{1400, "A"}},
       {kWatching,
        "zel-hisc: \"Disk full\" while the table was written: not run again; zel-hisc --show "
        "shows the table.\r\n",
        kWatching, kAlready, kEnd}},
      {"new results overtake a retry",
       {{1000, "A"}, {3000, "B"}},
       {{kPermissionDenied, false}},
       {{1400, "A"}, {3400, "B"}},
       {kWatching, Retry("Permission denied", 1), kWatching, kEnd}},
      {"results emptied overtake a retry",
       {{1000, "A"}, {3000, ""}},
       {{kPermissionDenied, false}},
       {{1400, "A"}},
       {kWatching, Retry("Permission denied", 1), kEnd}},
      {"a retry waits for a write to be quiet",
       {{1000, "A"}, {6300, "A"}},
       {{kDiskFull, false}},
       {{1400, "A"}, {6700, "A"}},
       {kWatching, Retry("Disk full", 1), kWatching, kEnd}},
      {"unnoticed: a retry at the first look after the pause",
       {{1000, "A"}},
       {{kDiskFull, false}},
       {{2400, "A"}, {7400, "A"}},
       {kWatching, Retry("Disk full", 1), kWatching, kEnd},
       false},
      {"background: a retry says so",
       {{1000, "A"}},
       {{kPermissionDenied, false}},
       {{1400, "A"}, {6400, "A"}},
       {kWatching, Retry("Permission denied", 1),
        "zel-hisc: new results on Circuit de la Cote entered.\r\n", kWatching, kEnd},
       true,
       false},
  };
  for (const Case& c : cases) Play(c);
}

// What is there before the watch begins is the player's to enter: not
// run, whatever bytes of the same race follow.
TEST(WatchPolicyTest, LeavesTheResultsAlreadyThere) {
  Scene scene;
  scene.disk.Write("results.txt", Results("A"));
  scene.Script({1000, "A"});
  scene.Script({3000, "A+"});
  scene.Script({5000, "B"});
  EXPECT_EQ(0, scene.Watch());
  EXPECT_EQ((std::vector<Made>{{5400, "B"}}), scene.runs);
  EXPECT_EQ(
      (std::vector<std::string>{
          kWatching, "The results.txt already here is not entered; a plain zel-hisc enters it.\r\n",
          kAlready, kWatching, kEnd}),
      scene.lines);
}

// A file system on which the results grow while they are looked at, as
// in one long write that gives no notice until it ends.
class GrowingResults final : public test::FaultyFileSystem {
 public:
  GrowingResults(MemoryFileSystem& disk, int growths)
      : FaultyFileSystem(disk), disk_(disk), growths_(growths) {}
  OsResult Length(Handle h, std::int64_t& length) override {
    if (growths_ > 0 && disk_.Exists("results.txt")) {
      --growths_;
      disk_.Write("results.txt", disk_.Read("results.txt") + std::string(78, ' ') + "\r\n");
    }
    return FaultyFileSystem::Length(h, length);
  }

 private:
  MemoryFileSystem& disk_;
  int growths_;
};

TEST(WatchPolicyTest, WaitsForResultsThatGrowWhileLookedAt) {
  Scene scene;
  // Each look asks the length twice: two looks find the results growing.
  GrowingResults growing(scene.disk, 4);
  scene.Script({1000, "A"});
  EXPECT_EQ(0, scene.Watch(nullptr, &growing));
  ASSERT_EQ(1u, scene.runs.size());
  EXPECT_EQ(2200, scene.runs[0].at);
  std::string grown = Results("A");
  for (int i = 0; i < 4; ++i) grown += std::string(78, ' ') + "\r\n";
  EXPECT_EQ(grown, scene.disk.Read("results.txt"));
}

// Results that a writer holds without sharing them until an instant: their
// open answers SharingViolation, as Windows answers it.
class HeldResults final : public test::FileSystemWrapper {
 public:
  HeldResults(FileSystem& disk, FakeClock& clock, Clock::TimePoint until)
      : FileSystemWrapper(disk), clock_(clock), until_(until) {}
  OsResult Open(const std::string& name, Access access, Handle& handle) override {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (clock_.Now() < until_ && lower.ends_with("results.txt")) return OsResult::SharingViolation;
    return target().Open(name, access, handle);
  }

 private:
  FakeClock& clock_;
  const Clock::TimePoint until_;
};

// Results held for a while when the watch looks are not taken for none:
// they are looked at again each second while held, then run once.
TEST(WatchPolicyTest, LooksAgainAtResultsWhileTheyAreHeld) {
  static const struct {
    const char* name;
    bool noticing;
    int held_until;
    std::vector<Made> runs;
  } cases[] = {
      {"held 1.5 s", true, 2500, {{3400, "A"}}},
      {"held 2 s", true, 3000, {{3400, "A"}}},
      // Without notice, two looks agree once it is let go.
      {"held 1.5 s, unnoticed", false, 2500, {{4400, "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.observer.noticing = c.noticing;
    HeldResults held(scene.disk, scene.clock, scene.start + milliseconds(c.held_until));
    scene.Script({1000, "A"});
    EXPECT_EQ(0, scene.Watch(nullptr, &held));
    EXPECT_EQ(c.runs, scene.runs);
    EXPECT_EQ((std::vector<std::string>{kWatching, kWatching, kEnd}), scene.lines);
  }
}

// With the real run in this process, on the example directory in memory:
// however a race is written it gives one record.
TEST(WatchPolicyTest, RealRunsEnterOneRecordPerRace) {
  Scene scene;
  scene.RealRuns();
  const long start = scene.Records();
  scene.Script({1000, "A/2"});
  scene.Script({1100, "A"});
  scene.Script({4000, "A+"});
  scene.Script({7000, "B"});
  EXPECT_EQ(0, scene.Watch());
  EXPECT_EQ((std::vector<Made>{{1500, "A"}, {7400, "B"}}), scene.runs);
  EXPECT_EQ(start + 2, scene.Records());
  EXPECT_EQ((std::vector<std::string>{kWatching, kWatching, kAlready, kWatching, kEnd}),
            scene.lines);
}

// Results rewritten while the run lists the folders: the run enters the
// race it reads, and the watch counts that one as entered, whether the
// new race is on the same track or another. Results that come back to the
// race overtaken are a race not entered yet.
TEST(WatchPolicyTest, CountsAsEnteredTheRaceItsRunRead) {
  for (const char* rewritten : {"B", "L"}) {
    SCOPED_TRACE(rewritten);
    Scene scene;
    scene.RealRuns();
    const long start = scene.Records();
    scene.Script({1000, "A"});
    scene.while_listing = [&scene, rewritten] {
      scene.disk.Write("results.txt", Results(rewritten));
      scene.observer.After(milliseconds(0), WatchEvent::Written);
    };
    scene.Script({9000, "A"});
    EXPECT_EQ(0, scene.Watch());
    EXPECT_EQ((std::vector<Made>{{1400, "A"}, {9400, "A"}}), scene.runs);
    // B once and A once; L has no table.
    EXPECT_EQ(start + (rewritten == std::string("B") ? 2 : 1), scene.Records());
    EXPECT_EQ((std::vector<std::string>{kWatching, kWatching, kWatching, kEnd}), scene.lines);
  }
}

// The directory held by a run until an instant: a run's lock waits for it
// in simulated time, as the observer's shared lock does.
class HeldDirectory final : public test::FileSystemWrapper {
 public:
  HeldDirectory(FileSystem& disk, FakeClock& clock, Clock::TimePoint until)
      : FileSystemWrapper(disk), clock_(clock), until_(until) {}
  OsResult LockDrive(int seconds) override {
    const Clock::TimePoint now = clock_.Now();
    if (now < until_) {
      clock_.Advance(std::min(std::chrono::duration_cast<milliseconds>(until_ - now),
                              milliseconds(seconds * 1000)));
      if (clock_.Now() < until_) return OsResult::SharingViolation;
    }
    return target().LockDrive(seconds);
  }

 private:
  FakeClock& clock_;
  const Clock::TimePoint until_;
};

// A plain run holds the directory from the start until an instant and
// reads the results at another, entering what they give then. The watch
// lets it enter a race it read, waiting for it to let go as its own run
// would, and enters the race itself only when its record is not in the
// table then; held past a run's wait, it tries again later as after a run
// that waited in vain.
TEST(WatchPolicyTest, LeavesToAPlainRunTheRaceItEntered) {
  const std::string kMeanwhile =
      "The race in results.txt was entered meanwhile by another zel-hisc.\r\n";
  static const struct {
    const char* name;
    int held_until, reads_at;
    std::vector<Made> runs;
    std::vector<std::string> lines;
  } cases[] = {
      {"ended before the watch looked", 1300, 1200, {}, {kWatching, kMeanwhile, kEnd}},
      {"still held when the watch looked", 3000, 1200, {}, {kWatching, kMeanwhile, kEnd}},
      {"held past a run's wait",
       40000,
       35000,
       {},
       {kWatching, Retry("Permission denied", 1), kMeanwhile, kEnd}},
      // It read no results: the race is the watch's to enter.
      {"read before the results were written",
       1300,
       900,
       {{1400, "A"}},
       {kWatching, kWatching, kEnd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.RealRuns();
    const long start = scene.Records();
    HeldDirectory held(scene.disk, scene.clock, scene.start + milliseconds(c.held_until));
    scene.runs_on = &held;
    scene.observer.held_until = scene.start + milliseconds(c.held_until);
    scene.observer.At(scene.start + milliseconds(c.reads_at), WatchEvent::Timeout,
                      [&scene] { scene.RunInProcess(false); });
    scene.Script({1000, "A"});
    EXPECT_EQ(0, scene.Watch());
    EXPECT_EQ(c.runs, scene.runs);
    EXPECT_EQ(start + 1, scene.Records());
    EXPECT_EQ(c.lines, scene.lines);
  }
}

// A race on a track no catalogue lists is run once: the run's screen and,
// in the background, the watch's line say that the track has no table and
// the race is not entered. The same race in other bytes is not run again.
TEST(WatchPolicyTest, SaysARaceOnATrackNoCatalogueListsHasNoTable) {
  for (bool foreground : {true, false}) {
    SCOPED_TRACE(foreground ? "foreground" : "background");
    Scene scene;
    scene.RealRuns();
    scene.observer.foreground = foreground;
    const std::string table = scene.disk.Read("TRACKS/COTE.HSC");
    scene.Script({1000, "L"});
    scene.Script({4000, "L+"});
    EXPECT_EQ(0, scene.Watch());
    EXPECT_EQ((std::vector<Made>{{1400, "L"}}), scene.runs);
    EXPECT_EQ(table, scene.disk.Read("TRACKS/COTE.HSC"));
    EXPECT_FALSE(scene.disk.Exists("TRACKS/LAGUNA.HSC"));
    ASSERT_EQ(1u, scene.screens.size());
    EXPECT_NE(std::string::npos,
              scene.screens[0].find(
                  "No table for 'Laguna Ridge' in the catalogue: the race is not entered."))
        << scene.screens[0];
    std::vector<std::string> lines = {kWatching};
    if (!foreground) {
      lines.push_back(
          "zel-hisc: new results on Laguna Ridge: no table in the catalogue; not entered.\r\n");
    }
    lines.insert(lines.end(),
                 {kWatching,
                  "The race in results.txt was run already: its track had no table in the "
                  "catalogue.\r\n",
                  kEnd});
    EXPECT_EQ(lines, scene.lines);
  }
}

// A race the log finds to be the driver's best lap on its track so far,
// in the top ten or not: the watch says so, beside the run's screen, or
// in its one line in the background.
TEST(WatchPolicyTest, SaysANewPersonalBest) {
  for (bool foreground : {true, false}) {
    SCOPED_TRACE(foreground ? "foreground" : "background");
    Scene scene;
    scene.observer.foreground = foreground;
    scene.observer.run = [&scene] {
      ResultsPrint read;
      LookAtResults(scene.disk, read);
      RunOutcome ended{0, false, false, read.length, read.hash, true};
      return ended;
    };
    scene.Script({1000, "A"});
    EXPECT_EQ(0, scene.Watch());
    const std::string line =
        foreground ? "zel-hisc: a new personal best for Marco Vidal on Circuit de la Cote.\r\n"
                   : "zel-hisc: new results on Circuit de la Cote entered: a new personal best "
                     "for Marco Vidal.\r\n";
    EXPECT_EQ((std::vector<std::string>{kWatching, line, kWatching, kEnd}), scene.lines);
  }
}

// The keys that end a watch end it at once; others do not. It ends with
// the terminal given back before its last line.
TEST(WatchPolicyTest, EndsOnAKeyThatEndsIt) {
  for (char key : {'q', 'Q', '\x03', '\x04'}) {
    SCOPED_TRACE(static_cast<int>(key));
    Scene scene;
    scene.observer.After(milliseconds(500), WatchEvent::Key, {}, 'x');
    scene.observer.After(milliseconds(1000), WatchEvent::Key, {}, key);
    scene.Script({2000, "A"});
    EXPECT_EQ(0, scene.Watch());
    EXPECT_EQ(1000, scene.Now());
    EXPECT_TRUE(scene.runs.empty());
    EXPECT_EQ((std::vector<std::string>{kWatching, kEnd}), scene.lines);
    EXPECT_EQ((std::vector<bool>{true, false}), scene.watching_when_said);
  }
}

// Whatever ends a watch for a reason gives status 1 and its line on
// standard error, once the terminal is given back.
TEST(WatchPolicyTest, EndsForAReasonWithItsLine) {
  static const struct {
    const char* name;
    std::function<void(Scene&)> make;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
  } cases[] = {
      {"another watch in the directory",
       [](Scene& s) { s.observer.claimable = false; },
       1,
       {},
       {"zel-hisc: another watch is running in this directory\n"}},
      {"the directory removed",
       [](Scene& s) { s.observer.After(milliseconds(1000), WatchEvent::Gone); },
       1,
       {kWatching},
       {"zel-hisc: the directory watched was removed; the watch ends\n"}},
      {"a failure",
       [](Scene& s) { s.observer.run = []() -> RunOutcome {
                        throw Failure{kDiskFull, Site{}};
                      }; },
       1,
       {kWatching},
       {"\nzel-hisc: the watch ends: Disk full\n"}},
      {"no memory",
       [](Scene& s) { s.observer.run = []() -> RunOutcome { throw std::bad_alloc(); }; },
       1,
       {kWatching},
       {"\nzel-hisc: the watch ends: std::bad_alloc\n"}},
      {"another exception",
       [](Scene& s) {
         s.observer.run = []() -> RunOutcome { throw std::runtime_error("no thread left"); };
       },
       1,
       {kWatching},
       {"\nzel-hisc: the watch ends: no thread left\n"}},
      // A signal to stop that came while the results were read.
      {"an interruption",
       [](Scene& s) { s.observer.run = []() -> RunOutcome { throw Interruption{15}; }; },
       0,
       {kWatching, kEnd},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.make(scene);
    scene.Script({2000, "A"});
    EXPECT_EQ(c.status, scene.Watch());
    EXPECT_EQ(c.lines, scene.lines);
    EXPECT_EQ(c.errors, scene.errors);
    EXPECT_FALSE(scene.watching_when_said.back());
    EXPECT_FALSE(scene.observer.watching);
  }
}

TEST(WatchPolicyTest, SaysWhenARunCannotBeStarted) {
  Scene scene;
  scene.observer.can_run = false;
  scene.Script({1000, "A"});
  scene.Script({3000, "B"});
  EXPECT_EQ(0, scene.Watch());
  const std::string kNotStarted = "\r\nzel-hisc: the run could not be started.\r\n";
  EXPECT_EQ((std::vector<std::string>{kWatching, kNotStarted, kNotStarted, kEnd}), scene.lines);
}

// The companion beside the watch: begun once noticing has begun, told of
// each run's race, of tables written and of the looks it asked for.
class FakeCompanion final : public WatchCompanion {
 public:
  FakeCompanion(Scene& scene, std::vector<long> looks) : scene_(scene), looks_(std::move(looks)) {}
  void Begin(FileSystem& fs, Observer& observer) override {
    begun.push_back(&fs == &scene_.disk && &observer == &scene_.observer &&
                    scene_.observer.watching);
  }
  void RunEnded(const Text* track, const Text* record, bool) override {
    ended.push_back(track ? std::string(track->begin(), track->end()) : "<none>");
    EXPECT_TRUE(record != nullptr);
  }
  void TablesChanged() override {
    changed.push_back(scene_.Now());
    if (!looks_.empty() && scene_.Now() >= looks_.front()) looks_.erase(looks_.begin());
  }
  int LookInMs() override {
    if (looks_.empty()) return -1;
    return MillisecondsUntil(scene_.clock, scene_.start + milliseconds(looks_.front()));
  }

  std::vector<bool> begun;
  std::vector<std::string> ended;
  std::vector<long> changed;

 private:
  Scene& scene_;
  std::vector<long> looks_;  // instants it wants to look at
};

TEST(WatchPolicyTest, TellsItsCompanion) {
  Scene scene;
  FakeCompanion companion(scene, {3000, 6000});
  scene.observer.After(milliseconds(1000), WatchEvent::Tables);
  scene.Script({4000, "A"});
  scene.Script({8000, "x"});
  EXPECT_EQ(0, scene.Watch(&companion));
  EXPECT_EQ(std::vector<bool>{true}, companion.begun);
  EXPECT_EQ((std::vector<std::string>{"Circuit de la C\x93te", "<none>"}), companion.ended);
  EXPECT_EQ((std::vector<long>{1000, 3000, 6000}), companion.changed);
  EXPECT_EQ((std::vector<Made>{{4400, "A"}, {8400, "x"}}), scene.runs);
}

// The league as the watch's publisher meets it: races wait until a publish
// reaches it; whether each publish does, in turn (then each does).
class FakePublisher final : public WaitingPublisher {
 public:
  explicit FakePublisher(Scene& scene) : scene_(scene) {}
  bool Waiting() override { return waiting; }
  bool Publish(std::string& line) override {
    tries.push_back(scene_.Now());
    const bool reached = reaches.empty() || reaches.front();
    if (!reaches.empty()) reaches.erase(reaches.begin());
    if (reached) waiting = false;
    line = reached ? "" : "Not published: the league cannot be reached.";
    return reached;
  }

  bool waiting = false;
  std::vector<bool> reaches;
  std::vector<long> tries;  // the instant of each publish

 private:
  Scene& scene_;
};

// Races left waiting at the start go at the first idle moment; a league
// not reached is tried 30 s later, then 60, 120, ... up to 10 minutes.
TEST(WatchPolicyTest, PublishesWhatWaitsWithPausesThatDouble) {
  Scene scene;
  FakePublisher publisher(scene);
  publisher.waiting = true;
  publisher.reaches = {false, false, false, false, false, false};
  scene.observer.At(scene.start + milliseconds(2'000'000), WatchEvent::Key, {}, 'q');
  ModeLines said{[&](const std::string& line) { scene.lines.push_back(line); },
                 [&](const std::string& line) { scene.errors.push_back(line); }};
  EXPECT_EQ(0, RunWatch(scene.disk, scene.observer, scene.clock, nullptr, said, &publisher));
  EXPECT_EQ((std::vector<long>{400, 30'400, 90'400, 210'400, 450'400, 930'400, 1'530'400}),
            publisher.tries);
  EXPECT_FALSE(publisher.waiting);
  EXPECT_EQ(6, std::count(scene.lines.begin(), scene.lines.end(),
                          "Not published: the league cannot be reached.\r\n"));
}

// A run that left its race waiting did not reach the league: the watch
// tries 30 s later, once results being written (the same again here) are
// quiet; a run that left nothing waiting reached it, and the try due is
// dropped and the pause starts again at 30 s. Nothing waiting at the
// start, nothing is tried.
TEST(WatchPolicyTest, RunsThatReachTheLeagueOrNotSetTheNextPublish) {
  Scene scene;
  FakePublisher publisher(scene);
  publisher.reaches = {false};
  const bool left_waiting[] = {true, false, true};
  std::size_t run = 0;
  auto made = scene.observer.run;
  scene.observer.run = [&] {
    RunOutcome ended = made();
    publisher.waiting = left_waiting[run++];
    return ended;
  };
  scene.Script({1'000, "A"});
  scene.Script({31'300, "A"});
  scene.Script({50'000, "B"});
  scene.Script({100'000, "L"});
  scene.observer.At(scene.start + milliseconds(200'000), WatchEvent::Key, {}, 'q');
  ModeLines said{[&](const std::string& line) { scene.lines.push_back(line); },
                 [&](const std::string& line) { scene.errors.push_back(line); }};
  EXPECT_EQ(0, RunWatch(scene.disk, scene.observer, scene.clock, nullptr, said, &publisher));
  EXPECT_EQ((std::vector<Made>{{1'400, "A"}, {50'400, "B"}, {100'400, "L"}}), scene.runs);
  EXPECT_EQ((std::vector<long>{31'700, 130'400}), publisher.tries);
  EXPECT_FALSE(publisher.waiting);
}

}  // namespace
}  // namespace zh
