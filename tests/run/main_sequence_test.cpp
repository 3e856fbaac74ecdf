// The main sequence in this process, on a simulation directory in memory.

#include "run/main_sequence.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "run/program.h"
#include "support/failure_of.h"
#include "support/memory_stage_fixture.h"
#include "support/results_file.h"

namespace zh {
namespace {

class MainSequenceTest : public test::MemoryStageTest {
 protected:
  MainSequenceTest() {
    disk_.Write("results.txt", test::CrLf(test::ResultsLines("Circuit de la C\x93te", "140.000")));
    for (const char* name : {"TRACKS/COTE.TXT", "TRACKS/COTE.HSC"}) {
      std::ifstream in(std::string(SOURCE_DIR "/examples/sim/") + name, std::ios::binary);
      disk_.Write(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    GivenListing("C:\\TRACKS\\COTE.TXT\r\n");
  }

  // Every file and its bytes.
  std::map<std::string, std::string> Drive() const {
    std::map<std::string, std::string> drive;
    for (const std::string& name : disk_.Files()) drive[name] = disk_.Read(name);
    return drive;
  }
};

// A run waits 30 seconds for another run to let go of the directory, and
// no one can ask for another wait. Held past it, the run ends with
// Permission denied before it has touched anything.
TEST_F(MainSequenceTest, EndsWithPermissionDeniedWhenTheDriveIsHeldPastItsWait) {
  disk_.held_elsewhere = true;
  const auto before = Drive();
  Program program(disk_, interpreter_, terminal_);
  EXPECT_EQ(kPermissionDenied, test::FailureOf([&] { RunMainSequence(program); }));
  EXPECT_EQ(std::vector<int>{30}, disk_.lock_seconds);
  EXPECT_FALSE(disk_.locked);
  EXPECT_EQ(before, Drive());
  EXPECT_TRUE(disk_.opened_.empty());
  EXPECT_TRUE(disk_.created_.empty());
  EXPECT_TRUE(disk_.removed_.empty());
  EXPECT_TRUE(interpreter_.programs.empty());
  EXPECT_EQ("", terminal_.output);
}

// The same run on a drive no one holds enters the race.
TEST_F(MainSequenceTest, TakesTheDriveForThirtySecondsAndEntersTheRace) {
  const auto before = Drive();
  Program program(disk_, interpreter_, terminal_);
  EXPECT_EQ(0, test::FailureOf([&] { RunMainSequence(program); }));
  EXPECT_EQ(std::vector<int>{30}, disk_.lock_seconds);
  EXPECT_TRUE(disk_.locked);
  EXPECT_EQ(before.at("TRACKS/COTE.HSC").size() + 75, disk_.Read("TRACKS/COTE.HSC").size());
}

// A race whose track the catalogue does not hold (a title spelled
// otherwise): the screen says so in one line naming the track as the
// results give it, nothing is written but the catalogue, and the outcome
// tells the watch.
TEST_F(MainSequenceTest, SaysWhenTheRacesTrackHasNoTable) {
  disk_.Write("results.txt", test::CrLf(test::ResultsLines("Circuit de la Cote", "140.000")));
  auto before = Drive();
  Program program(disk_, interpreter_, terminal_);
  EXPECT_EQ(0, test::FailureOf([&] {
              RunMainSequence(program);
              program.console.Finish();
            }));
  EXPECT_EQ("No table for 'Circuit de la Cote' in the catalogue: the race is not entered.\r\n",
            terminal_.output);
  before["ZEL-HISC.D01"] = "C:\\TRACKS\\COTE.TXT=Circuit de la C\x93te\r\n";
  EXPECT_EQ(before, Drive());
  const RunOutcome told = OutcomeOf(program, 0);
  EXPECT_EQ(0, told.error_number);
  EXPECT_TRUE(told.no_table);
  EXPECT_FALSE(told.table_changed);
}

}  // namespace
}  // namespace zh
