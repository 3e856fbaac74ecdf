// Runs the built tool in temporary simulation directories, standard output
// redirected, and checks the bytes it prints, the files it leaves and its
// exit status.

#include <gtest/gtest.h>

#include <regex>

#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using test::RunTool;

// The report line with its address left out.
std::string WithoutAddress(const std::string& out) {
  return std::regex_replace(out, std::regex("at address [0-9A-F]{4}:[0-9A-F]{4}"),
                            "at address ####:####");
}

const std::string kRule(78, '\xc4');

class EndToEndTest : public ::testing::Test {
 protected:
  void GivenSimulation() {
    dir_.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir_.Write("Tracks/laguna.txt", "; Laguna Ridge\r\nFNAME Laguna Ridge\r\n");
    dir_.Write("Tracks/oval.txt", "FNAME Oval\r\n");
  }
  test::TempDir dir_;
};

TEST_F(EndToEndTest, NoResultsFile) {
  dir_.Write("TRACKS/A.TXT", "FNAME A\r\n");
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ(std::vector<std::string>{"TRACKS/A.TXT"}, dir_.Files());
}

TEST_F(EndToEndTest, EmptyResultsFileIsDeleted) {
  dir_.Write("results.txt", "");
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ(std::vector<std::string>{}, dir_.Files());
}

TEST_F(EndToEndTest, ReadOnlyEmptyResultsFile) {
  dir_.Write("results.txt", "");
  dir_.Chmod("results.txt", 0444);
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("\r\nPath/File access error in module ZEL-HIS2 at address ####:####\r\n",
            WithoutAddress(run.output));
  EXPECT_TRUE(dir_.Exists("results.txt"));
}

// Twins of the results file in other letter cases: the run reads the exact
// spelling, else the first other one in byte order, and deletes only that
// one when it is empty; the race in its twin is entered by the next run.
TEST_F(EndToEndTest, ResultsFileBesideCaseTwins) {
  static const struct {
    std::string empty, full;
    bool entered;  // by the first run
  } cases[] = {
      {"results.txt", "RESULTS.TXT", false},
      {"RESULTS.TXT", "Results.txt", false},
      {"RESULTS.TXT", "results.txt", true},
  };
  const std::string race = test::CrLf(test::ResultsLines());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty + " empty beside " + c.full);
    test::TempDir dir;
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    dir.Write(c.empty, "");
    dir.Write(c.full, race);
    auto run = RunTool(dir.path());
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.entered, dir.Exists(c.empty));
    if (!c.entered) {
      EXPECT_EQ("", run.output);
      run = RunTool(dir.path());
    }
    EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in")) << run.output;
    EXPECT_EQ(race, dir.Read(c.full));
    EXPECT_EQ(75u, dir.Read("TRACKS/LAGUNA.HSC").size());
  }
}

TEST_F(EndToEndTest, OneByteResultsFile) {
  dir_.Write("results.txt", "x");
  dir_.Write("TRACKS/A.TXT", "FNAME Alpha\r\n");
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("\r\nIllegal function call in module ZEL-HIS2 at address ####:####\r\n",
            WithoutAddress(run.output));
  EXPECT_EQ("C:\\TRACKS\\A.TXT=Alpha\r\n", dir_.Read("ZEL-HISC.D01"));
  EXPECT_EQ((std::vector<std::string>{"TRACKS/A.TXT", "ZEL-HISC.D01", "results.txt"}),
            dir_.Files());
}

// The race is not entered, and the screen says so: one line naming the
// track as the results give it.
TEST_F(EndToEndTest, TrackNotInTheCatalogue) {
  dir_.Write("results.txt", test::CrLf(test::ResultsLines("Monza")));
  dir_.Write("TRACKS/A.TXT", "FNAME Alpha\r\n");
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("No table for 'Monza' in the catalogue: the race is not entered.\r\n", run.output);
  EXPECT_EQ((std::vector<std::string>{"TRACKS/A.TXT", "ZEL-HISC.D01", "results.txt"}),
            dir_.Files());
}

TEST_F(EndToEndTest, FullRunThenTheSameRaceAgain) {
  GivenSimulation();
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  const std::string row =
      " 1 - 131.077      71.234    Marco Vidal             Ferrano 412 / Scuder\r\n";
  const std::string stats =
      "Player stats for this race: Marco Vidal, Ferrano 412 / Scuderia V\r\n"
      "        Weather condition : Sunny, 24 C\r\n"
      "        Average race speed: 127.431 mph (205.074 kmh)\r\n"
      "        Best lap speed    : 131.077 mph (210.942 kmh)\r\n"
      "        Best lap time     : 71.234 seconds\r\n";
  EXPECT_EQ("Top 10 players on Laguna Ridge\r\n" + kRule + "\r\n" + row + kRule + "\r\n" + stats +
                "        Wow - you placed  : 1 in the top 10 \r\n" + kRule + "\r\n",
            run.output);
  EXPECT_EQ("C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\nC:\\TRACKS\\OVAL.TXT=Oval\r\n",
            dir_.Read("ZEL-HISC.D01"));
  const std::string record =
      "131.077  71.234Marco Vidal         Ferrano 412 / Scuder" + std::string(20, ' ');
  EXPECT_EQ(record, dir_.Read("Tracks/LAGUNA.HSC"));
  EXPECT_EQ((std::vector<std::string>{"Tracks/LAGUNA.HSC", "Tracks/laguna.txt", "Tracks/oval.txt",
                                      "ZEL-HISC.D01", "results.txt"}),
            dir_.Files());

  // The tool keeps no memory of earlier runs: the same lap goes in again,
  // above the old one, and only the first equal row is the new entry.
  run = RunTool(dir_.path());
  EXPECT_EQ(record + record, dir_.Read("Tracks/LAGUNA.HSC"));
  EXPECT_NE(std::string::npos, run.output.find(row + " 2 - 131.077"));
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
  for (int i = 0; i < 10; ++i) RunTool(dir_.path());
  EXPECT_EQ(750u, dir_.Read("Tracks/LAGUNA.HSC").size());
}

TEST_F(EndToEndTest, ComspecProducesTheListing) {
  GivenSimulation();
  dir_.Write("bin/shell.sh", "#!/bin/sh\nprintf 'C:\\\\TRACKS\\\\OVAL.TXT\\r\\n' > TempTrak.Dat\n");
  dir_.Chmod("bin/shell.sh", 0755);
  auto run = RunTool(dir_.path(), {"COMSPEC=" + dir_.Abs("bin/shell.sh")});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("No table for 'Laguna Ridge' in the catalogue: the race is not entered.\r\n",
            run.output);  // not in this listing
  EXPECT_EQ("C:\\TRACKS\\OVAL.TXT=Oval\r\n", dir_.Read("ZEL-HISC.D01"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

}  // namespace
}  // namespace zh
