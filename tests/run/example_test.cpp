// Runs the tool on copies of the shipped example simulation directory and on
// small variants of it, comparing standard output and every file of the tree
// afterwards with golden copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

namespace fs = std::filesystem;

// SOURCE_DIR has to be defined by the build as a string literal, because it is joined to the path
// at compile time. Both directories are only read; runs work on copies.
const std::string kExample = SOURCE_DIR "/examples/sim";
const std::string kGolden = SOURCE_DIR "/tests/golden/sim";

// Binary mode keeps the CR LF pairs as they are. A file that cannot be opened reads as an empty
// string, so a missing golden copy shows up as a mismatch, not as an error of its own.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExampleTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so what one run changes never reaches the next
  // test.
  ExampleTest() { fs::copy(kExample, dir_.path(), fs::copy_options::recursive); }

  // Every file of the tree is as in the example, except those given.
  void ExpectTreeAsExampleBut(const std::map<std::string, std::string>& changed) {
    // The names expected in the tree, gathered from the example first and then from the changed
    // files.
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(kExample)) {
      if (e.is_directory()) continue;
      std::string rel = fs::relative(e.path(), kExample).string();
      expected.push_back(rel);
      // A changed file skips only this comparison; its name is already listed, so it must still
      // exist.
      if (changed.count(rel) == 0) {
        EXPECT_EQ(ReadFile(e.path()), dir_.Read(rel)) << rel;
      }
    }
    for (const auto& [rel, bytes] : changed) {
      // A file the run creates is not in the example, so its name is added here, and one already
      // listed is not added twice.
      if (std::find(expected.begin(), expected.end(), rel) == expected.end())
        expected.push_back(rel);
      EXPECT_EQ(bytes, dir_.Read(rel)) << rel;
    }
    // Directory iteration has no fixed order, so the names are sorted before the lists are
    // compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dir_.Files());
  }

  std::string Golden(const std::string& name) { return ReadFile(kGolden + "/" + name); }

  static std::string WithoutAddress(const std::string& out) {
    // Only four upper-case hex digits on each side of the colon match, so "at address 01AB:00F2"
    // becomes "at address ####:####" and any other form stays visible to the comparison.
    return std::regex_replace(out, std::regex("at address [0-9A-F]{4}:[0-9A-F]{4}"),
                              "at address ####:####");
  }

  test::TempDir dir_;
};

TEST_F(ExampleTest, FullRun) {
  auto run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(Golden("stdout.txt"), run.output);
  ExpectTreeAsExampleBut(
      {{"ZEL-HISC.D01", Golden("ZEL-HISC.D01")}, {"TRACKS/COTE.HSC", Golden("COTE.HSC")}});
}

TEST_F(ExampleTest, TenRunsKeepTenPlaces) {
  for (int i = 0; i < 10; ++i) test::RunTool(dir_.path());
  std::string table = dir_.Read("TRACKS/COTE.HSC");
  // A record takes 75 bytes, so ten places make 750. The test stops here on a shorter table, since
  // substr throws when its start lies past the end.
  ASSERT_EQ(750u, table.size());
  // The three faster laps stay on top, then the player's ten equal laps
  // take every other place.
  std::string golden = Golden("COTE.HSC");
  EXPECT_EQ(golden.substr(0, 3 * 75), table.substr(0, 3 * 75));
  // Place 4 starts at byte 225 and place 10 at byte 675, ending at 750; each must equal the golden
  // table's fourth record.
  for (int place = 4; place <= 10; ++place)
    EXPECT_EQ(golden.substr(3 * 75, 75),
              table.substr(static_cast<std::size_t>(place - 1) * 75, 75));
  // An equal lap goes above the older ones, so it places again; the last of
  // the equal laps drops out and the bytes stay the same.
  auto run = test::RunTool(dir_.path());
  EXPECT_NE(std::string::npos, run.output.find("Wow - you placed  : 4 in the top 10"));
  EXPECT_EQ(table, dir_.Read("TRACKS/COTE.HSC"));
}

TEST_F(ExampleTest, NoResults) {
  fs::remove(dir_.Abs("results.txt"));
  auto run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  // Putting the file back lets the whole tree be compared with the example, which shows that the
  // run made no catalogue and touched no table.
  fs::copy_file(kExample + "/results.txt", dir_.Abs("results.txt"));
  ExpectTreeAsExampleBut({});
}

TEST_F(ExampleTest, TrackNotInTheCatalogue) {
  std::string results = dir_.Read("results.txt");
  const std::string track = "Circuit de la C\x93te";
  // The new name differs from the track's title in a single byte, a plain "o" for \x93, which is
  // enough for the lookup to fail.
  results.replace(results.find(track), track.size(), "Circuit de la Cote");
  dir_.Write("results.txt", results);
  auto run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("No table for 'Circuit de la Cote' in the catalogue: the race is not entered.\r\n",
            run.output);
  // The catalogue is rebuilt before the track is looked up, so it changes even though the race is
  // not entered.
  ExpectTreeAsExampleBut({{"results.txt", results}, {"ZEL-HISC.D01", Golden("ZEL-HISC.D01")}});
}

TEST_F(ExampleTest, FailureOfEachStage) {
  struct Case {
    const char* name;
    void (*change)(const test::TempDir&);
    std::string output;  // after what the run printed before
    // Together these tell how far the run got before it failed.
    bool catalogue_rebuilt, table_changed;
  };
  static const Case cases[] = {
      {"catalogue refused",
       [](const test::TempDir& d) {
         // The read-only file has another letter case than the name the tool writes, yet it must
         // still block the catalogue.
         d.Write("ZEL-Hisc.D01", "old");
         d.Chmod("ZEL-Hisc.D01", 0444);
       },
       "\r\nPath/File access error in module ZEL-HIS2 at address ####:####\r\n", false, false},
      {"results without a best lap",
       [](const test::TempDir& d) {
         std::string r = d.Read("results.txt");
         // Only the case of the first letter changes, so the label has to be matched exactly.
         r.replace(r.find("Best Lap:"), 9, "best lap:");
         d.Write("results.txt", r);
       },
       "\r\nIllegal function call in module ZEL-HIS2 at address ####:####\r\n", true, false},
      {"table read-only", [](const test::TempDir& d) { d.Chmod("TRACKS/COTE.HSC", 0444); },
       "\r\nPath/File access error in module ZEL-HIS2 at address ####:####\r\n", true, false},
      {"speed beyond range",
       [](const test::TempDir& d) {
         std::string r = d.Read("results.txt");
         // 1E999 is beyond the range of a double, about 1.8E308. The report comes after " mph ("
         // is printed, when the table has already been changed.
         r.replace(r.find("130.514mph"), 10, "1E999mph");
         d.Write("results.txt", r);
       },
       " mph (\r\nOverflow in module ZEL-HIS2 at address ####:####\r\n", true, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::copy(kExample, dir.path(), fs::copy_options::recursive);
    c.change(dir);
    // Read after the change and before the run, so that a difference later is the run's own doing.
    std::string table = dir.Read("TRACKS/COTE.HSC");
    auto run = test::RunTool(dir.path());
    EXPECT_EQ(0, run.status) << c.name;
    std::string out = WithoutAddress(run.output);
    // Without this check the unsigned subtraction below would wrap on a shorter output.
    ASSERT_GE(out.size(), c.output.size()) << c.name;
    EXPECT_EQ(c.output, out.substr(out.size() - c.output.size())) << c.name;
    bool rebuilt = dir.Exists("ZEL-HISC.D01") && dir.Read("ZEL-HISC.D01") == Golden("ZEL-HISC.D01");
    EXPECT_EQ(c.catalogue_rebuilt, rebuilt) << c.name;
    EXPECT_EQ(c.table_changed, dir.Read("TRACKS/COTE.HSC") != table) << c.name;
    // The temporary listing must be gone whichever stage failed.
    EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT")) << c.name;
  }
}

}  // namespace
}  // namespace zh
