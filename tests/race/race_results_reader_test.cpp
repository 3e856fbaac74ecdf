/*
 * Checks how the lines of a race results text become a RaceSummary, and which malformed lines end
 * in an error. Tests mostly take the lines of a good file, spoil or replace one, and pass them to
 * the fixture, which stores them as results.txt on an in-memory disk. ReadRaceSummary runs first
 * and fills in the driver's name; FindDriverDetail then uses that name to pick the line holding
 * the detail. In these tests index 12 is the average speed line, index 13 the driver's line, and
 * the last line the best lap.
 */
#include "race/race_results_reader.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"
#include "support/memory_file_system.h"
#include "support/results_file.h"

namespace zh {
namespace {

using test::FailureOf;

// files_ is built on disk_, so disk_ has to be declared first.
class RaceResultsReaderTest : public ::testing::Test {
 protected:
  RaceResultsReaderTest() : files_(disk_) {}

  // Each call writes results.txt anew, so one test may read several variants. The check that file
  // 1 is closed is reached only when both steps return normally.
  RaceSummary Read(const std::vector<std::string>& lines) {
    disk_.Write("results.txt", test::CrLf(lines));
    RaceSummary summary;
    ReadRaceSummary(files_, summary);
    FindDriverDetail(files_, summary);
    EXPECT_FALSE(files_.IsOpen(1));
    return summary;
  }

  ErrorNumber FailureReading(const std::vector<std::string>& lines) {
    return FailureOf([&] { Read(lines); });
  }

  test::MemoryFileSystem disk_;
  Files files_;
};

TEST_F(RaceResultsReaderTest, NormalLayout) {
  auto lines = test::ResultsLines("  Laguna Ridge ", "131.077");
  lines[7] = " Sunny ";
  RaceSummary s = Read(lines);
  EXPECT_EQ("  Laguna Ridge ", s.TrackName);
  EXPECT_EQ(" Sunny ", s.WeatherText);
  EXPECT_EQ("127.431", s.AverageSpeedText);
  EXPECT_EQ("Marco Vidal", s.DriverName);
  EXPECT_EQ("71.234", s.BestLapTimeText);
  EXPECT_EQ("131.077", s.BestLapSpeedText);
  EXPECT_EQ("Ferrano 412 / Scuderia V", s.DriverDetail);
}

// The cut takes 71 characters off the line: with exactly 71 an empty text is left, with 70 it
// fails. A file of four lines has no line at index 12 and fails with the same error.
TEST_F(RaceResultsReaderTest, AverageSpeedLineLength) {
  auto lines = test::ResultsLines();
  lines[12] = std::string(71, 'x');
  EXPECT_EQ("", Read(lines).AverageSpeedText);
  lines[12] = std::string(70, 'x');
  EXPECT_EQ(kIllegalFunctionCall, FailureReading(lines));
  EXPECT_EQ(kIllegalFunctionCall, FailureReading({"a", "b", "c", "d"}));
}

TEST_F(RaceResultsReaderTest, EachFailingCut) {
  auto no_best_lap = test::ResultsLines();
  no_best_lap.back() = "Marco Vidal best lap: 71.234 131.077mph";
  auto no_blank = test::ResultsLines();
  no_blank.back() = "Marco Vidal Best Lap:71.234";
  auto no_m = test::ResultsLines();
  no_m.back() = "Marco Vidal Best Lap: 71.234 131.077";
  // The name is what stands before the mark less one character, the blank. With nothing before the
  // mark that length is 0 - 1 = -1, which is refused.
  auto leading = test::ResultsLines();
  leading.back() = "Best Lap: 71.234 131.077mph";
  for (const auto& lines : {no_best_lap, no_blank, no_m, leading})
    EXPECT_EQ(kIllegalFunctionCall, FailureReading(lines)) << lines.back();
  // The average speed cut comes first, so it is the one reported even when
  // the best-lap line is broken too.
  auto both = no_m;
  both[12] = "short";
  EXPECT_EQ(kIllegalFunctionCall, FailureReading(both));
}

// The last line holds the driver's name too, so the detail comes out right only if the search
// stops at the first line with the name.
TEST_F(RaceResultsReaderTest, LaterBestLapLineWinsDetailFromFirstNameLine) {
  auto lines = test::ResultsLines();
  lines.back() = "Jan Kowalski Best Lap: 72.000 129.500mph";
  lines.push_back("Marco Vidal Best Lap: 71.234 131.077mph");
  RaceSummary s = Read(lines);
  EXPECT_EQ("Marco Vidal", s.DriverName);
  EXPECT_EQ("131.077", s.BestLapSpeedText);
  EXPECT_EQ("Ferrano 412 / Scuderia V", s.DriverDetail);
}

// Which line after the best-lap line takes its place: one that holds
// "Best Lap:" anywhere, colons before it or not, and no near miss.
TEST_F(RaceResultsReaderTest, OnlyALineHoldingTheWholeMarkIsTheBestLapLine) {
  struct Case {
    const char* line;
    const char* driver;  // the name read from the last best-lap line
  };
  // Where "Marco Vidal" is expected, the added line was passed over and the best-lap line of the
  // standard file still counts.
  const Case cases[] = {
      {"Lap 1:12.345 Ann Best Lap: 70.000 130.000mph", "Lap 1:12.345 Ann"},
      {"Ann:: Best Lap: 70.000 130.000mph", "Ann::"},
      {"Ann Best Lap: 70.000 130.000mph", "Ann"},
      {"Ann Best Lap 70.000 130.000mph: x", "Marco Vidal"},
      {"Ann Best Lap;: 70.000 130.000mph", "Marco Vidal"},
      {"Ann est Lap: 70.000 130.000mph", "Marco Vidal"},
      {"Ann Best lap: 70.000 130.000mph", "Marco Vidal"},
      {"Best Lap", "Marco Vidal"},
      {":", "Marco Vidal"},
  };
  for (const Case& c : cases) {
    auto lines = test::ResultsLines();
    lines.push_back(c.line);
    EXPECT_EQ(c.driver, Read(lines).DriverName) << c.line;
  }
}

// The name ends at the mark, but the time is cut after the first colon, the one in "Dr:". So
// "Who", up to the next blank, becomes the time, and the rest up to the "m" of "mph" the speed.
TEST_F(RaceResultsReaderTest, DriverNameWithColonCutsAtFirstColon) {
  auto lines = test::ResultsLines();
  lines.back() = "Dr: Who Best Lap: 71.234 131.077mph";
  RaceSummary s = Read(lines);
  EXPECT_EQ("Dr: Who", s.DriverName);
  EXPECT_EQ("Who", s.BestLapTimeText);
  EXPECT_EQ("Best Lap: 71.234 131.077", s.BestLapSpeedText);
}

TEST_F(RaceResultsReaderTest, EmptyDriverNameTakesFirstNonEmptyLine) {
  auto lines = test::ResultsLines();
  // The detail starts after 34 characters, here the equal signs, and loses its trailing blanks.
  lines[0] = std::string(34, '=') + "First line detail here          ";
  // One character before the mark gives a name of length 1 - 1 = 0: empty, but no error.
  lines.back() = "xBest Lap: 71.234 131.077mph";
  RaceSummary s = Read(lines);
  EXPECT_EQ("", s.DriverName);
  EXPECT_EQ("First line detail here", s.DriverDetail);
}

TEST_F(RaceResultsReaderTest, DriverLineShortAndLong) {
  auto lines = test::ResultsLines();
  // This line has 15 characters and ends before the detail column, which gives an empty detail and
  // no failure. The longer line below shows the field's width: 30 characters are kept and
  // "overflow" is dropped.
  lines[13] = " 1  Marco Vidal";
  EXPECT_EQ("", Read(lines).DriverDetail);
  lines[13] = " 1  Marco Vidal                   " + std::string(30, 'D') + "overflow";
  EXPECT_EQ(std::string(30, 'D'), Read(lines).DriverDetail);
}

// The best-lap line is moved behind at least 60 others, so a reader that stopped after a fixed 50
// lines would miss it.
TEST_F(RaceResultsReaderTest, BestLapLineAfterLineFifty) {
  auto lines = test::ResultsLines();
  std::string best = lines.back();
  lines.pop_back();
  while (lines.size() < 60) lines.push_back("filler line of a big field");
  lines.push_back(best);
  RaceSummary s = Read(lines);
  EXPECT_EQ("Marco Vidal", s.DriverName);
  EXPECT_EQ("131.077", s.BestLapSpeedText);
}

}  // namespace
}  // namespace zh
