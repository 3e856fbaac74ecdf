// A power cut at every instant of a run, as a disk may leave it: the run's
// changes to a drive in memory are recorded, and every state that each way
// a disk keeps unflushed changes allows is built and judged as the next
// run finds it. The table must hold every lap it held before the run (and
// perhaps the new one), and the next run must enter its own race.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "run/main_sequence.h"
#include "run/program.h"
#include "support/crash_states.h"
#include "support/failure_of.h"
#include "support/fake_terminal.h"
#include "support/memory_file_system.h"
#include "support/memory_stage_fixture.h"
#include "support/old_records.h"
#include "support/results_file.h"

namespace zh {
namespace {

using test::kRecordLength;
using test::OldRecord;
using test::Records;
using test::Speed;
using test::Persistence;

const char kTable[] = "TRACKS/LAGUNA.HSC";
const char kCatalogue[] = "ZEL-HISC.D01";

struct Fixture {
  std::vector<std::string> old;  // the table's records before the run
  std::string piece;             // a trailing piece shorter than a record
  std::string speed;             // the race's best lap
  bool catalogue = true;         // one made by an earlier run is there
  int tracks = 0;                // other tracks, for a listing and a catalogue of sectors
};

// Every table of 0 to 12 records with the lap at every place and, for a
// full table, below every place; a table ending in a piece; a first run.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> fixtures;
  for (int records = 0; records <= 12; ++records) {
    std::vector<std::string> old;
    for (int place = 1; place <= records; ++place) old.push_back(OldRecord(place));
    for (int place = 1; place <= std::min(records + 1, 11); ++place)
      fixtures.push_back({old, "", Speed(205 - 10 * (place - 1))});
    for (const char* speed : {"150.000", "50.000"}) {
      if (records == 3 || records == 10) fixtures.push_back({old, "Old piece", speed});
    }
    if (records == 0 || records == 5) fixtures.push_back({old, "", "150.000", false});
    if (records == 0 || records == 10) fixtures.push_back({old, "", "175.000", true, 40});
  }
  return fixtures;
}

class PowerCutTest : public ::testing::Test {
 protected:
  // The simulation directory before the run.
  static void Given(const Fixture& f, test::MemoryFileSystem& drive) {
    drive.Write("results.txt", test::CrLf(test::ResultsLines("Laguna Ridge", f.speed)));
    drive.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    drive.Write("TRACKS/OVAL.TXT", "FNAME Oval\r\n");
    std::string others;
    for (int i = 0; i < f.tracks; ++i) {
      const std::string name = "TRACKS/T" + std::to_string(i) + ".TXT";
      drive.Write(name, "FNAME Track number " + std::to_string(i) + "\r\n");
      others += "C:\\TRACKS\\T" + std::to_string(i) + ".TXT=Track number " + std::to_string(i) + "\r\n";
    }
    std::string table;
    for (const std::string& r : f.old) table += r;
    if (!table.empty() || !f.piece.empty()) drive.Write(kTable, table + f.piece);
    if (f.catalogue)
      drive.Write(kCatalogue,
                  "C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\nC:\\TRACKS\\OVAL.TXT=Oval\r\n" + others);
  }

  // A whole run on the drive, with the built-in listing; its failure, 0
  // for none.
  static int Run(test::MemoryFileSystem& drive) {
    test::ScriptedInterpreter interpreter;
    test::FakeTerminal terminal;
    Program program(drive, interpreter, terminal);
    return test::FailureOf([&] { RunMainSequence(program); });
  }

  // What is wrong with the table a state holds: "" when it is the table
  // before the run or the finished one, or holds every old lap and nothing
  // but them and the new lap.
  static std::string LapsLost(const test::DriveState& state, const Fixture& f,
                              const std::string& finished) {
    auto table = state.find(kTable);
    const std::string bytes = table == state.end() ? "" : table->second;
    std::string before;
    for (const std::string& r : f.old) before += r;
    if (bytes == finished || bytes == before + f.piece) return "";
    std::map<std::string, int> had, left;
    for (const std::string& r : f.old) ++had[r];
    for (const std::string& r : Records(bytes)) ++left[r];
    std::string fresh;  // the new lap, as the finished update placed it
    for (const std::string& r : Records(finished)) {
      if (had.count(r) == 0) fresh = r;
    }
    for (const auto& [r, count] : had) {
      if (left[r] < count) return "lost \"" + r.substr(0, 30) + "\"";
    }
    for (const auto& [r, count] : left) {
      if (had.count(r) == 0 && r != fresh) return "a lap from nowhere: \"" + r.substr(0, 30) + "\"";
    }
    return "";
  }

  // What is wrong with the next run on the state: it must end well and
  // enter its race above every lap the state's table holds.
  static std::string NextRunFails(const test::DriveState& state) {
    test::MemoryFileSystem drive;
    test::Restore(state, drive);
    drive.Write("results.txt", test::CrLf(test::ResultsLines("Laguna Ridge", "300.000", "Next")));
    const std::string before = drive.Read(kTable);
    if (int failure = Run(drive)) return "the next run failed with " + std::to_string(failure);
    std::vector<std::string> kept = Records(before), after = Records(drive.Read(kTable));
    if (after.empty() || after[0].substr(0, 7) != "300.000") return "the next race is not entered";
    kept.resize(std::min<std::size_t>(kept.size(), 9));
    if (!std::equal(kept.begin(), kept.end(), after.begin() + 1)) return "the next run lost a lap";
    return "";
  }
};

TEST_F(PowerCutTest, EveryStateKeepsEveryLapAndTheNextRunEntersItsRace) {
  const Persistence models[] = {Persistence::InOrder, Persistence::SizeBeforeData,
                                Persistence::TornSectors, Persistence::AnySubset,
                                Persistence::DirectoryEntries};
  std::map<Persistence, int> explored, losing;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(std::to_string(f.old.size()) + " records" + (f.piece.empty() ? "" : " and a piece") +
                 ", lap " + f.speed + (f.catalogue ? "" : ", first run") + ", " +
                 std::to_string(f.tracks) + " other tracks");
    test::MemoryFileSystem drive;
    Given(f, drive);
    const test::DriveImage before = drive.Image();
    drive.StartJournal();
    ASSERT_EQ(0, Run(drive));
    const std::string finished = drive.Read(kTable);
    std::string old_table;
    for (const std::string& r : f.old) old_table += r;
    if (finished != old_table + f.piece) {
      EXPECT_EQ(0u, finished.size() % kRecordLength) << "a finished update leaves whole records";
    }
    std::map<test::DriveState, std::string> judged;
    for (Persistence model : models) {
      for (const test::DriveState& state : test::CrashStates(before, drive.journal(), model)) {
        ++explored[model];
        auto known = judged.find(state);
        if (known == judged.end()) {
          std::string wrong = LapsLost(state, f, finished);
          if (wrong.empty()) wrong = NextRunFails(state);
          known = judged.emplace(state, wrong).first;
        }
        losing[model] += !known->second.empty();
        EXPECT_EQ("", known->second) << test::NameOf(model);
      }
    }
  }
  std::cout << Fixtures().size() << " runs\n";
  for (Persistence model : models)
    std::cout << test::NameOf(model) << ": " << explored[model] << " states, " << losing[model]
              << " lose a lap\n";
}

}  // namespace
}  // namespace zh
