// The built tool under Windows (wine): runs on copies of the example
// simulation directory, compared with the golden files; the catalogue holds
// real paths, which are compared with the start directory's path replaced
// by the virtual drive's "C:\".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <windows.h>

#include "services/text.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

namespace fs = std::filesystem;

const std::string kExample = test::WindowsPath(SOURCE_DIR "/examples/sim");
const std::string kGolden = test::WindowsPath(SOURCE_DIR "/tests/golden/sim");

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WithoutAddress(const std::string& out) {
  return std::regex_replace(out, std::regex("at address [0-9A-F]{4}:[0-9A-F]{4}"),
                            "at address ####:####");
}

// Every occurrence of the directory's upper-cased real path and its "\"
// as "C:\".
std::string OnTheVirtualDrive(std::string bytes, const std::string& directory) {
  const std::string real = UpperCaseAscii(directory) + "\\";
  for (std::size_t at; (at = bytes.find(real)) != std::string::npos;)
    bytes.replace(at, real.size(), "C:\\");
  return bytes;
}

class WindowsRunTest : public ::testing::Test {
 protected:
  WindowsRunTest() { fs::copy(kExample, dir_.path(), fs::copy_options::recursive); }
  std::string Golden(const std::string& name) { return ReadFile(kGolden + "\\" + name); }
  test::TempDir dir_;
};

TEST_F(WindowsRunTest, FullRunAsOnTheVirtualDrive) {
  auto run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  // Standard output in binary mode: CR LF as written, never CR CR LF.
  EXPECT_EQ(Golden("stdout.txt"), run.output);
  std::string catalogue = dir_.Read("ZEL-HISC.D01");
  EXPECT_NE(std::string::npos, catalogue.find(UpperCaseAscii(dir_.path()) + "\\TRACKS\\"))
      << catalogue;
  EXPECT_EQ(Golden("ZEL-HISC.D01"), OnTheVirtualDrive(catalogue, dir_.path()));
  EXPECT_EQ(Golden("COTE.HSC"), dir_.Read("TRACKS/COTE.HSC"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
  EXPECT_EQ("", run.error);
}

TEST_F(WindowsRunTest, NoResultsTouchesNothing) {
  fs::remove(dir_.Abs("results.txt"));
  auto run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

// The read-only attribute refuses as a file without write bits does on
// Linux: the report, exit status 0, nothing lost.
TEST_F(WindowsRunTest, ReadOnlyFilesAreRefused) {
  static const struct {
    const char* name;
    const char* file;
    bool catalogue_rebuilt;
  } cases[] = {
      {"table read-only", "TRACKS/COTE.HSC", true},
      {"catalogue read-only", "ZEL-HISC.D01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::copy(kExample, dir.path(), fs::copy_options::recursive);
    if (!dir.Exists(c.file)) dir.Write(c.file, "old");
    std::string before = dir.Read(c.file);
    dir.Chmod(c.file, 0444);
    std::string table = dir.Read("TRACKS/COTE.HSC");
    auto run = test::RunTool(dir.path());
    EXPECT_EQ(0, run.status);
    const std::string report =
        "\r\nPath/File access error in module ZEL-HIS2 at address ####:####\r\n";
    std::string out = WithoutAddress(run.output);
    ASSERT_GE(out.size(), report.size());
    EXPECT_EQ(report, out.substr(out.size() - report.size()));
    EXPECT_EQ(before, dir.Read(c.file));
    EXPECT_EQ(table, dir.Read("TRACKS/COTE.HSC"));
    EXPECT_EQ(c.catalogue_rebuilt,
              OnTheVirtualDrive(dir.Read("ZEL-HISC.D01"), dir.path()) == Golden("ZEL-HISC.D01"));
  }
}

// COMSPEC names a real program, started with "/C" and the command, which
// writes the listing.
TEST_F(WindowsRunTest, ComspecWritesTheListing) {
  dir_.Write("LISTING.IN", UpperCaseAscii(dir_.path()) + "\\TRACKS\\COTE.TXT\r\n");
  auto run = test::RunTool(dir_.path(), {"ComSpec=" + test::WindowsPath(LISTER_PATH)});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("/C\ndir *.txt/s/b > TempTrak.Dat\n", dir_.Read("LISTER.ARG"));
  EXPECT_EQ(Golden("stdout.txt"), run.output);
  std::string catalogue = OnTheVirtualDrive(dir_.Read("ZEL-HISC.D01"), dir_.path());
  std::string golden = Golden("ZEL-HISC.D01");
  // Only the listed track is catalogued.
  EXPECT_EQ(1, std::count(catalogue.begin(), catalogue.end(), '\n')) << catalogue;
  EXPECT_NE(std::string::npos, golden.find(catalogue)) << catalogue;
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

TEST_F(WindowsRunTest, CompanionModes) {
  test::ToolOptions options;
  options.arguments = {"--show", "--json"};
  auto run = test::RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_NE(std::string::npos, run.output.find("\"table\": \""));
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01"));
  options.arguments = {"--hlep"};
  run = test::RunTool(dir_.path(), options);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_NE("", run.error);
}

// The watch on Windows, by notice of the directory's changes: a race is
// entered once however it is written. (A directory the watch has open
// cannot be removed through Windows; the time-out ends the watch.)
TEST_F(WindowsRunTest, WatchEntersEachRaceOnce) {
  const std::string results = dir_.Read("results.txt");
  fs::remove(dir_.Abs("results.txt"));
  const std::size_t before = dir_.Read("TRACKS/COTE.HSC").size();
  auto table_size = [&](std::size_t want, int ms) {
    std::size_t size = 0;
    for (int waited = 0; waited <= ms; waited += 50) {
      size = dir_.Read("TRACKS/COTE.HSC").size();
      if (size >= want) break;
      ::Sleep(50);
    }
    return size;
  };
  test::ToolOptions options;
  options.arguments = {"--watch"};
  options.timeout_seconds = 15;
  test::ToolRun watch;
  std::thread watching([&] { watch = test::RunTool(dir_.path(), options); });
  ::Sleep(2000);  // the watch starts
  dir_.Write("results.txt", results);
  EXPECT_EQ(before + 75, table_size(before + 75, 10000));
  // The same race again: rewritten, then finished with a line more.
  dir_.Write("results.txt", results);
  ::Sleep(800);
  dir_.Write("results.txt", results + "Thanks for racing\r\n");
  ::Sleep(2500);
  EXPECT_EQ(before + 75, table_size(before + 150, 0));
  watching.join();
  EXPECT_EQ(-1, watch.status) << "the watch ended before its time-out: " << watch.error;
  EXPECT_EQ("", watch.error);
}

}  // namespace
}  // namespace zh
