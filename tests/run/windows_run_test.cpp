// The built tool under Windows (wine): runs on copies of the example
// simulation directory, compared with the golden files; the catalogue holds
// real paths, which are compared with the start directory's path replaced
// by the virtual drive's "C:\".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <windows.h>

#include "base/ascii.h"
#include "platform/windows_platform.h"
#include "services/text.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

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
// writes the listing; a line that names no file costs only its own line.
TEST_F(WindowsRunTest, ComspecWritesTheListing) {
  const std::string tracks = UpperCaseAscii(dir_.path()) + "\\TRACKS\\";
  dir_.Write("LISTING.IN",
             tracks + "GONE.TXT\r\n" + tracks + "C\x93TE\\X.TXT\r\n" + tracks + "COTE.TXT\r\n");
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
// cannot be removed through Windows; the test ends the watch.)
TEST_F(WindowsRunTest, WatchEntersEachRaceOnce) {
  const std::string results = dir_.Read("results.txt");
  fs::remove(dir_.Abs("results.txt"));
  const std::size_t before = dir_.Read("TRACKS/COTE.HSC").size();
  auto table_size = [&] { return dir_.Read("TRACKS/COTE.HSC").size(); };
  test::ToolOptions options;
  options.arguments = {"--watch"};
  options.while_running = [&](const std::function<std::string()>& output) {
    auto said = [&](const std::string& line) { return output().find(line) != std::string::npos; };
    ASSERT_TRUE(test::Eventually([&] { return said("Watching for new race results"); }, 60));
    dir_.Write("results.txt", results);
    EXPECT_TRUE(test::Eventually([&] { return table_size() >= before + 75; }, 60)) << output();
    EXPECT_EQ(before + 75, table_size());
    // The same race again: rewritten, then finished with a line more. The
    // pause outlasts the quiet period (400 ms), so the rewrite is most
    // likely judged alone: the same bytes again are passed over without a
    // word, so there is nothing to wait for; judged with the next write it
    // is entered once all the same.
    dir_.Write("results.txt", results);
    ::Sleep(800);
    dir_.Write("results.txt", results + "Thanks for racing\r\n");
    EXPECT_TRUE(
        test::Eventually([&] { return said("The race in results.txt is entered already."); }, 60))
        << output();
    EXPECT_EQ(before + 75, table_size());
  };
  test::ToolRun watch = test::RunTool(dir_.path(), options);
  EXPECT_EQ(-1, watch.status) << "the watch ended by itself: " << watch.error;
  EXPECT_EQ("", watch.error);
}

fs::path Utf8Path(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string ReadPath(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same file or folder by its volume and index.
bool SameFile(const fs::path& a, const fs::path& b) {
  BY_HANDLE_FILE_INFORMATION info[2] = {};
  int i = 0;
  for (const fs::path& p : {a, b}) {
    HANDLE h = ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool got = ::GetFileInformationByHandle(h, &info[i++]);
    ::CloseHandle(h);
    if (!got) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// wine's own cmd as COMSPEC, as a prefix sets it: the run is the one the
// built-in listing gives.
TEST_F(WindowsRunTest, WinesOwnCmd) {
  auto run = test::RunTool(dir_.path(), {"ComSpec=C:\\windows\\system32\\cmd.exe"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(Golden("stdout.txt"), run.output);
  EXPECT_EQ(Golden("ZEL-HISC.D01"), OnTheVirtualDrive(dir_.Read("ZEL-HISC.D01"), dir_.path()));
  EXPECT_EQ(Golden("COTE.HSC"), dir_.Read("TRACKS/COTE.HSC"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

// COMSPEC naming cmd, as on every Windows. cmd writes its listing by the
// long names in the console's code page; the run names every track as a
// DOS program sees it (code page 437, else the short name) whatever that
// code page, and each track's line leads to its file.
TEST(WindowsCmdRunTest, EveryTrackInEveryConsoleCodePage) {
  static const struct {
    const char* folder;  // UTF-8
    const char* title;
  } added[] = {
      {"mods\\Tory \u0141\u00f3d\u017a\\TRACKS", "Tory"},
      {"mods\\\u30b2\u30fc\u30e0\\TRACKS", "Game"},
      {"\u0413\u043e\u043d\u043a\u0438\\TRACKS", "Gonki"},
      {"mods\\\u8d5b\u8f66\\TRACKS", "Saiche"},
  };
  const std::string golden_table = ReadFile(kGolden + "\\COTE.HSC");
  std::vector<std::string> titles;
  for (const std::string& line : Lines(ReadFile(kGolden + "\\ZEL-HISC.D01")))
    titles.push_back(line.substr(line.find('=') + 1));
  for (const auto& a : added) titles.push_back(a.title);
  std::sort(titles.begin(), titles.end());
  for (int code_page : {437, 850, 852, 866, 932, 936}) {
    SCOPED_TRACE(code_page);
    test::TempDir dir;
    fs::copy(kExample, dir.path(), fs::copy_options::recursive);
    const fs::path tracks = Utf8Path(dir.path()) / "TRACKS";
    fs::rename(tracks / "COTE.TXT", tracks / Utf8Path("C\u00f4te.TXT"));
    fs::rename(tracks / "COTE.HSC", tracks / Utf8Path("C\u00f4te.HSC"));
    for (const auto& a : added) {
      fs::path folder = Utf8Path(dir.path() + "\\" + a.folder);
      fs::create_directories(folder);
      std::ofstream(folder / "TRACK.TXT", std::ios::binary) << "FNAME " << a.title << "\r\n";
    }
    auto run = test::RunTool(dir.path(), {"ComSpec=" + test::WindowsPath(CMD_STAND_IN_PATH),
                                          "ZH_CODE_PAGE=" + std::to_string(code_page)});
    EXPECT_EQ(0, run.status);
    EXPECT_FALSE(dir.Exists("CMD.RAN")) << "cmd was started for the listing";
    EXPECT_EQ(ReadFile(kGolden + "\\stdout.txt"), run.output);
    EXPECT_EQ(golden_table, ReadPath(tracks / Utf8Path("C\u00f4te.HSC")));
    std::vector<std::string> found;
    for (const std::string& line : Lines(dir.Read("ZEL-HISC.D01"))) {
      std::string path = line.substr(0, line.find('='));
      found.push_back(line.substr(line.find('=') + 1));
      EXPECT_EQ(std::string::npos, path.find('?')) << path;
      DWORD attributes = ::GetFileAttributesW(WideFromCp437(path).c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          << path;
      if (found.back() == "Circuit de la C\x93te") {
        EXPECT_TRUE(path.ends_with("\\TRACKS\\C\x93TE.TXT")) << path;
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(titles, found);
  }
}

// Folders and track files named with letters that code page 437 cannot
// spell, and the same names as arguments: each is reached by a name the
// tool spells (the short name, which wine gives every such name), and the
// run, the view and -C end as they do in an ASCII folder.
TEST(WindowsNamesRunTest, FoldersAndTracksInAnyLanguage) {
  static const struct {
    const char* folder;  // below the temporary directory, UTF-8
    const char* track;   // the stem of the race's track file and table
  } cases[] = {
      {"Caf\u00e9", "COTE"},  // in code page 437
      {"dir_\u0141\u00f3d\u017a", "COTE"},
      {"\u30b2\u30fc\u30e0\\Sim", "COTE"},
      {"sim", "\u010cote"},
      {"\u0141ukasz\\Games", "\u30b3\u30fc\u30b9"},
  };
  const std::string golden_table = ReadFile(kGolden + "\\COTE.HSC");
  std::vector<std::string> golden_lines = Lines(ReadFile(kGolden + "\\ZEL-HISC.D01"));
  const std::string race_line = "C:\\TRACKS\\COTE.TXT=Circuit de la C\x93te";
  golden_lines.erase(std::find(golden_lines.begin(), golden_lines.end(), race_line));
  for (auto& line : golden_lines) line = line.substr(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + std::string(" ") + c.track);
    test::TempDir top;
    const fs::path sim = Utf8Path(top.path() + "\\" + c.folder);
    const fs::path tracks = sim / "TRACKS";
    fs::create_directories(sim);
    fs::copy(kExample, sim, fs::copy_options::recursive);
    fs::rename(tracks / "COTE.TXT", tracks / Utf8Path(c.track + std::string(".TXT")));
    fs::rename(tracks / "COTE.HSC", tracks / Utf8Path(c.track + std::string(".HSC")));

    auto run = test::RunTool(top.path() + "\\" + c.folder);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(ReadFile(kGolden + "\\stdout.txt"), run.output);
    EXPECT_EQ(golden_table, ReadPath(tracks / Utf8Path(c.track + std::string(".HSC"))));
    std::size_t tables = 0;
    for (const auto& e : fs::recursive_directory_iterator(sim))
      tables += e.path().extension() == ".HSC";
    EXPECT_EQ(1u, tables) << "a table besides the track's";

    // Every path in the catalogue leads where the listing found it: the
    // folder by its spelling, the race's track by its own.
    std::vector<std::string> lines = Lines(ReadPath(sim / "ZEL-HISC.D01"));
    ASSERT_EQ(golden_lines.size() + 1, lines.size());
    std::string prefix = lines[0].substr(0, lines[0].find("\\ADDONS\\") + 1);
    EXPECT_EQ(std::string::npos, prefix.find('?')) << prefix;
    EXPECT_TRUE(SameFile(WideFromCp437(prefix), sim)) << prefix;
    auto race = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.ends_with("=Circuit de la C\x93te");
    });
    ASSERT_NE(lines.end(), race);
    EXPECT_TRUE(SameFile(WideFromCp437(race->substr(0, race->find('='))),
                         tracks / Utf8Path(c.track + std::string(".TXT"))))
        << *race;
    lines.erase(race);
    for (auto& line : lines)
      line = line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size()) : line;
    std::sort(lines.begin(), lines.end());
    std::sort(golden_lines.begin(), golden_lines.end());
    EXPECT_EQ(golden_lines, lines);

    // The view from above, the folder and the title as typed.
    test::ToolOptions view;
    view.arguments = {"-C", c.folder, "--show", "C\u00f4te", "--json"};
    run = test::RunTool(top.path(), view);
    EXPECT_EQ(0, run.status) << run.error;
    EXPECT_NE(std::string::npos, run.output.find("\"title\": \"Circuit de la C\u00f4te\""))
        << run.output;
  }
}

}  // namespace
}  // namespace zh
