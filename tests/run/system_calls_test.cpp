// What a run asks of the system as the tree grows, counted with strace on
// two sizes of one tree, so that the fixed cost of a run drops out: each
// folder costs the floor of a walk (opened, read until empty, closed; read
// once where the file system fills the buffer while entries remain), each
// track file the floor of reading it (opened, read once, closed; once more
// when its title line runs to the end of the data), whatever the letter
// case of its name and its folder's: it is opened as the listing spells it.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

// The reads of a folder of a few entries: one where the file system gives
// every entry that fits (ext2 to ext4, XFS, Btrfs, tmpfs), so that a read
// with room left was the last; two elsewhere, the second giving the end.
int FolderReads(const test::TempDir& dir) {
  struct statfs fs;
  if (::statfs(dir.path().c_str(), &fs) != 0) return 2;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return 1;
    default:
      return 2;
  }
}

// The calls of one run in dir, by name; the stat family counts as "stat".
// Only the file system's calls unless every call is asked for.
std::map<std::string, int> Calls(const std::string& strace, const test::TempDir& dir,
                                 bool every_call = false) {
  test::TempDir trace;
  test::ToolOptions options;
  options.wrapper = {strace, "-f", "-qq", "-o", trace.Abs("trace")};
  if (!every_call) {
    options.wrapper.push_back("-e");
    options.wrapper.push_back(
        "trace=openat,getdents64,close,pread64,read,newfstatat,fstat,statx,lstat,stat");
  }
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  test::ToolRun run = test::RunTool(dir.path(), options);
  EXPECT_EQ(0, run.status) << run.error;
  std::map<std::string, int> calls;
  std::ifstream in(trace.Abs("trace"));
  for (std::string line; std::getline(in, line);) {
    std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    std::size_t begin = line.find_last_of(' ', paren);
    std::string name = line.substr(begin == std::string::npos ? 0 : begin + 1,
                                   paren - (begin == std::string::npos ? 0 : begin + 1));
    if (name == "newfstatat" || name == "fstat" || name == "statx" || name == "lstat")
      name = "stat";
    ++calls[name];
  }
  return calls;
}

TEST(SystemCallsTest, EachFolderAndTrackCostsTheFloor) {
  std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
#ifdef ZH_PORTABLE_POSIX
  GTEST_SKIP() << "the floor is that of Linux's own calls (getdents64, openat2)";
#endif
  // The sanitizers' runtime reads the process's memory map as the heap
  // grows, more often in a larger tree: its calls are not the tool's.
  if (test::kSanitized) GTEST_SKIP() << "the floor is the tool's own calls, without the sanitizers";
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&, int)> make;  // n units
    std::map<std::string, int> per_unit;                  // calls; none for others
    std::string race_folder = "TRACKS";                   // where the race's track is
  };
  test::TempDir probe;
  const Case cases[] = {
      {"folders",
       [](const test::TempDir& dir, int n) {
         for (int i = 0; i < n; ++i) {
           std::string folder = "mods/m" + std::to_string(i % 3) + "/F" + std::to_string(i);
           dir.Write(folder + "/a.dat", "x");
           dir.Write(folder + "/notes.txt", "x");
         }
         // The folders above the units, the same in both sizes.
         for (int i = 0; i < 3; ++i) dir.MakeDir("mods/m" + std::to_string(i));
       },
       {{"openat", 1}, {"getdents64", FolderReads(probe)}, {"close", 1}}},
      // Track files as the simulation writes them, the title line ended by
      // CR LF: the read that finds the end is never made.
      {"lower-case track files",
       [](const test::TempDir& dir, int n) {
         for (int i = 0; i < n; ++i)
           dir.Write("TRACKS/t" + std::to_string(i) + ".txt",
                     "FNAME T" + std::to_string(i) + "\r\n");
       },
       {{"openat", 1}, {"pread64", 1}, {"close", 1}}},
      {"track files in a lower-case folder",
       [](const test::TempDir& dir, int n) {
         for (int i = 0; i < n; ++i)
           dir.Write("tracks/t" + std::to_string(i) + ".txt",
                     "FNAME T" + std::to_string(i) + "\r\n");
       },
       {{"openat", 1}, {"pread64", 1}, {"close", 1}},
       "tracks"},
      {"upper-case track files",
       [](const test::TempDir& dir, int n) {
         for (int i = 0; i < n; ++i)
           dir.Write("TRACKS/T" + std::to_string(i) + ".TXT",
                     "FNAME T" + std::to_string(i) + "\r\n");
       },
       {{"openat", 1}, {"pread64", 1}, {"close", 1}}},
      // A title line without a line end goes on until the data ends, which
      // a read that gives nothing tells: a short read is no end.
      {"track files whose last line has no line end",
       [](const test::TempDir& dir, int n) {
         for (int i = 0; i < n; ++i)
           dir.Write("TRACKS/T" + std::to_string(i) + ".TXT", "FNAME T" + std::to_string(i));
       },
       {{"openat", 1}, {"pread64", 2}, {"close", 1}}},
  };
  const int small = 10, large = 40;
  const std::size_t n = std::size(cases);
  std::vector<std::unique_ptr<test::TempDir>> trees;
  for (const Case& c : cases) {
    for (int size : {small, large}) {
      trees.push_back(std::make_unique<test::TempDir>());
      c.make(*trees.back(), size);
      trees.back()->Write(c.race_folder + "/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
      trees.back()->Write("results.txt", test::CrLf(test::ResultsLines("Laguna Ridge")));
    }
  }
  // Folders changed in the last moments are read again at each use (a
  // coarse clock could hide a change); these have settled. Only time makes
  // them old: a pause, longer than the longest settling time (2 s, file
  // systems whose clocks are not known).
  ::usleep(2'100'000);
  for (std::size_t i = 0; i < n; ++i) {
    std::map<std::string, int> calls[2] = {Calls(strace, *trees[2 * i]),
                                           Calls(strace, *trees[2 * i + 1])};
    for (const auto& [name, count] : calls[1]) {
      auto it = cases[i].per_unit.find(name);
      int allowed = (large - small) * (it == cases[i].per_unit.end() ? 0 : it->second);
      EXPECT_LE(count - calls[0][name], allowed) << cases[i].what << ": " << name;
    }
  }
}

// A run on the shipped example, its output redirected, makes no more calls
// than it did once every look served what followed it: the first run
// (which makes the catalogue) and the next one. The static C program that
// opens, reads and writes the same files, the table as the tool does
// (bench/example_floor.c), makes 107.
TEST(SystemCallsTest, TheExampleRunStaysUnderItsCeiling) {
  std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
#ifdef ZH_PORTABLE_POSIX
  GTEST_SKIP() << "the ceiling is that of Linux's own calls (getdents64, openat2)";
#endif
  if (test::kSanitized) GTEST_SKIP() << "the ceiling is the tool's own calls, without the sanitizers";
  test::TempDir dir;
  std::filesystem::copy(SOURCE_DIR "/examples/sim", dir.path(),
                        std::filesystem::copy_options::recursive);
  // The table written anew beside itself and put in its place, which a
  // power cut cannot split, costs 9 calls more than the writes in place
  // (163 then); since, a folder is read without the call that only gives
  // its end (10 folders), a look at an entry serves the removal, creation
  // or length asked next (6), the table written aside is handed on without
  // opening it again and made before what a cut run left is looked for (3),
  // a file the run made is not cut to its length (1), the signals are not
  // held while their handlers are set (2) and the catalogue written over is
  // not cut when it held no more than it was given (1).
  const int ceilings[] = {155, 148};
  for (int ceiling : ceilings) {
    int total = 0;
    for (const auto& [name, count] : Calls(strace, dir, true)) total += count;
    EXPECT_LE(total, ceiling) << "calls of the run: " << total;
  }
}

}  // namespace
}  // namespace zh
