// The read-only view of the tables, run as the built tool on copies of the
// example simulation directory: its bytes, the files it leaves alone, the
// lock it waits for, and the leaderboard page as a browser reads it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "scores/score_record.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

using Args = std::vector<std::string>;

std::string Record(const std::string& speed, const std::string& lap, const std::string& driver,
                   const std::string& detail) {
  return FitRight(speed, 7) + FitRight(lap, 8) + FitLeft(driver, 20) + FitLeft(detail, 20) +
         std::string(20, ' ');
}

using test::Shell;

class ShowTest : public ::testing::Test {
 protected:
  std::string Simulation(const std::string& name = "sim") {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", dir_.Abs(name),
                          std::filesystem::copy_options::recursive);
    return name;
  }
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& f : dir_.Files()) files[f] = dir_.Read(f);
    return files;
  }
  test::ToolRun Show(const Args& arguments, const std::string& where = "sim",
                     const std::vector<std::string>& environment = {}) {
    test::ToolOptions options;
    options.arguments = arguments;
    options.environment = environment;
    return test::RunTool(dir_.Abs(where), options);
  }
  test::TempDir dir_;
};

// The view of a track is the listing a run prints, up to its closing rule.
TEST_F(ShowTest, TrackAsTheRunListsIt) {
  Simulation();
  test::ToolRun run = test::RunTool(dir_.Abs("sim"));
  const std::string rule(78, '\xc4');
  std::size_t end = run.output.find(rule + "\r\n", run.output.find(rule) + 1);
  ASSERT_NE(std::string::npos, end);
  const std::string listing = run.output.substr(0, end + rule.size() + 2);
  // The exact title, a part of it, and a part typed in UTF-8.
  for (const char* track : {"Circuit de la C\x93te", "Circuit", "C\xc3\xb4te"}) {
    SCOPED_TRACE(track);
    test::ToolRun shown = Show({"--show", track});
    EXPECT_EQ(0, shown.status);
    EXPECT_EQ(listing, shown.output);
    EXPECT_EQ("", shown.error);
  }
  // Every track with a table: only this one has one.
  EXPECT_EQ(listing, Show({"--show"}).output);
}

// Nothing is written: no listing, no catalogue, no table, no interpreter
// run, not even for a track without a table or a name that matches none.
TEST_F(ShowTest, WritesNothing) {
  Simulation();
  dir_.Write("sim/TRACKS/OVAL.HSC", "");  // a table with no record yet
  dir_.Write("marker.sh", "#!/bin/sh\ntouch '" + dir_.Abs("interpreter-ran") + "'\n");
  dir_.Chmod("marker.sh", 0755);
  const std::vector<std::string> env = {"COMSPEC=" + dir_.Abs("marker.sh")};
  const auto before = Snapshot();
  static const struct {
    Args arguments;
    int status;
  } cases[] = {
      {{"--show"}, 0},
      {{"--show", "--json"}, 0},
      {{"--show", "--html"}, 0},
      {{"--show", "Oval Speedway"}, 1},  // catalogued, no table
      {{"--show", "Nowhere"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    test::ToolRun shown = Show(c.arguments, "sim", env);
    EXPECT_EQ(c.status, shown.status);
    if (c.status == 1) {
      EXPECT_EQ("", shown.output);
      EXPECT_EQ(0u, shown.error.find("zel-hisc: no ")) << shown.error;
    }
  }
  EXPECT_EQ(before, Snapshot());
}

// Output that is lost is a failure, with a message and status 1: standard
// output on a full device, or a disk that fills part of the way through a
// page. A reader that stops early, as head does, is no failure.
TEST_F(ShowTest, ALostViewIsAFailure) {
  Simulation();
  std::string table;  // a view far larger than a pipe holds
  for (int i = 0; i < 5000; ++i) table += Record("100.000", "80.000", "Driver", "Car");
  dir_.Write("sim/TRACKS/OVAL.HSC", table);
  const std::string to_full = "exec \"$@\" >/dev/full";
  const std::string to_head = "set -o pipefail; \"$@\" | head -c 100 >/dev/null";
  static const struct {
    Args arguments;
    const std::string* script;  // null: to a file that may grow 16 KB
    const char* error;          // the start of standard error
  } cases[] = {
      {{"--show"}, &to_full, "zel-hisc: the view could not be written: no space left"},
      {{"--show", "--json"}, &to_full, "zel-hisc: the view could not be written: no space left"},
      {{"--show", "--html"}, &to_full, "zel-hisc: the view could not be written: no space left"},
      {{"--show", "--html"}, nullptr, "zel-hisc: the view could not be written: no space left"},
      {{"--help"}, &to_full, "zel-hisc: write error: "},
      {{"--version"}, &to_full, "zel-hisc: write error: "},
      {{"--show"}, &to_head, ""},
      {{"--show", "--json"}, &to_head, ""},
      {{"--help"}, &to_head, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back() + (c.script == nullptr ? " (16 KB)" : " " + *c.script));
    test::ToolOptions options;
    options.arguments = c.arguments;
    if (c.script != nullptr) {
      options.wrapper = {"/bin/bash", "-c", *c.script, "bash"};
    } else {
      options.file_size_limit = 16 * 1024;
    }
    test::ToolRun shown = test::RunTool(dir_.Abs("sim"), options);
    EXPECT_EQ(*c.error == '\0' ? 0 : 1, shown.status);
    if (*c.error == '\0') {
      EXPECT_EQ("", shown.error);
    } else {
      EXPECT_EQ(0u, shown.error.find(c.error)) << shown.error;
    }
  }
}

// A table the tool never wrote is shown as it stands: out of order, more
// than ten records, the piece after the last whole record left out.
TEST_F(ShowTest, ForeignTableAsItStands) {
  Simulation();
  std::string table;
  std::vector<std::string> speeds;
  for (int i = 0; i < 12; ++i) {
    speeds.push_back(std::to_string(100 + (i * 7) % 12) + ".000");
    table += Record(speeds.back(), "80.000", "Driver " + std::to_string(i), "Car");
  }
  dir_.Write("sim/TRACKS/OVAL.HSC", table + "12.5 tra");
  test::ToolRun shown = Show({"--show", "Oval"});
  ASSERT_EQ(0, shown.status);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < shown.output.size();) {
    std::size_t end = shown.output.find("\r\n", at);
    lines.push_back(shown.output.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(15u, lines.size());
  EXPECT_EQ("Top 10 players on Oval", lines[0]);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, lines[static_cast<std::size_t>(i) + 2].find(
                      (i < 9 ? " " : "") + std::to_string(i + 1) + " - " + speeds[i]));
  }
}

// The view waits while a run holds the directory, then shows the tables.
TEST_F(ShowTest, WaitsForARun) {
  Simulation();
  int held = ::open(dir_.Abs("sim").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  test::ToolRun shown;
  std::atomic<bool> finished{false};
  std::thread viewer([&] {
    shown = Show({"--show", "--json"});
    finished = true;
  });
  // Still waiting, between its tries at the lock.
  EXPECT_TRUE(test::Eventually([&] { return test::WaitsForALock(test::ToolIn(dir_.Abs("sim"))); }));
  EXPECT_FALSE(finished);
  ::flock(held, LOCK_UN);
  ::close(held);
  viewer.join();
  EXPECT_EQ(0, shown.status);
  EXPECT_NE(std::string::npos, shown.output.find("\"Marco Vidal         \""));
}

// Each table is opened and read in one call each, whatever its records:
// the view of 40 full tables makes one read more per table than the view
// of 10, the one of its track file's title aside; no open that misses the
// table's spelling first, and, on a local file system whose reads come
// short only at a file's end, no look at a table's length.
TEST_F(ShowTest, EachTableIsOpenedAndReadInOneCallEach) {
  std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  std::string table;
  for (int i = 0; i < 10; ++i)
    table += Record(std::to_string(130 - i) + ".000", "80.000", "D", "C");
  for (int size : {10, 40}) {
    std::string sim = Simulation("sim" + std::to_string(size));
    for (int i = 0; i < size; ++i) {
      std::string name = sim + "/TRACKS/T" + std::to_string(i);
      dir_.Write(name + ".TXT", "FNAME Track " + std::to_string(i) + "\r\n");
      dir_.Write(name + ".HSC", table);
    }
  }
  // Folders changed moments ago are looked at again at each use; these are
  // to be kept (see PosixFileSystemTest.NamesReadBeforeFindWhatAFreshLookFinds).
  ::usleep(2'100'000);
  std::map<std::string, int> calls[2];
  for (int size : {10, 40}) {
    test::TempDir trace;
    test::ToolOptions options;
    const std::string traced = "trace=pread64,read,openat,newfstatat,fstat,statx";
    options.wrapper = {strace, "-f", "-qq", "-o", trace.Abs("trace"), "-e", traced};
    options.arguments = {"--show", "--json"};
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    test::ToolRun shown = test::RunTool(dir_.Abs("sim" + std::to_string(size)), options);
    ASSERT_EQ(0, shown.status) << shown.error;
    ASSERT_NE(std::string::npos, shown.output.find("\"Track " + std::to_string(size - 1) + "\""));
    // One line a call: a call cut by another thread's ("<unfinished ...>")
    // goes on in a line of its own ("<... pread64 resumed>"), not counted.
    std::istringstream lines(trace.Read("trace"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("resumed>") != std::string::npos) continue;
      std::map<std::string, int>& c = calls[size == 40];
      if (line.find("read") != std::string::npos) ++c["read"];
      if (line.find("stat") != std::string::npos) ++c["look"];
      if (line.find("openat(") != std::string::npos && line.find("= -1") != std::string::npos)
        ++c["missed open"];
    }
  }
  EXPECT_LE(calls[1]["read"] - calls[0]["read"], 30 * 2);
  EXPECT_LE(calls[1]["missed open"] - calls[0]["missed open"], 2);
  struct statfs fs;
  ASSERT_EQ(0, ::statfs(dir_.path().c_str(), &fs));
  const std::set<long> whole_reads = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
                                      TMPFS_MAGIC, F2FS_SUPER_MAGIC};
  // The portable build reads every file as any other: measured first.
#ifndef ZH_PORTABLE_POSIX
  if (whole_reads.count(static_cast<long>(fs.f_type)) > 0) {
    EXPECT_LE(calls[1]["look"] - calls[0]["look"], 2);
  }
#endif
}

// The titles are read ahead of the tables, on a thread where descriptors
// and processors allow: every track's line in catalogue order either way,
// a notes file without a title and a track without a table left out, well
// past the titles read ahead at once.
TEST_F(ShowTest, TracksInCatalogueOrderWhateverReadsTheirTitles) {
  const std::string sim = "many";
  std::string table = Record("120.000", "80.000", "D", "C");
  std::vector<std::string> shown;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%03d", i);
    const std::string path = sim + "/TRACKS/" + name;
    dir_.Write(path + ".TXT",
               i % 7 == 3 ? "notes, no title\r\n" : "FNAME Track " + std::to_string(i) + "\r\n");
    if (i % 11 == 5) continue;
    dir_.Write(path + ".HSC", table);
    if (i % 7 != 3) shown.push_back("Track " + std::to_string(i));
  }
  for (long descriptors : {-1L, 16L}) {
    test::ToolOptions options;
    options.arguments = {"--show", "--json"};
    options.open_files_limit = descriptors;
    test::ToolRun run = test::RunTool(dir_.Abs(sim), options);
    ASSERT_EQ(0, run.status) << run.error;
    std::vector<std::string> titles;
    const std::regex title("\"title\": \"([^\"]*)\"");
    for (auto m = std::sregex_iterator(run.output.begin(), run.output.end(), title);
         m != std::sregex_iterator(); ++m)
      titles.push_back((*m)[1]);
    EXPECT_EQ(shown, titles) << "descriptors " << descriptors;
  }
}

// The view is written in blocks with the lock let go: a reader that stops
// reading (a pager) keeps no run waiting, and still gets the whole view.
TEST_F(ShowTest, APagerThatStopsKeepsNoRunWaiting) {
  Simulation();
  std::string table;  // a view far larger than a pipe holds
  for (int i = 0; i < 5000; ++i) table += Record("100.000", "80.000", "Driver", "Car");
  dir_.Write("sim/TRACKS/OVAL.HSC", table);
  dir_.Write("sim/TRACKS/SUB/NIGHT.HSC", table);
  test::ToolRun whole = Show({"--show"});
  ASSERT_EQ(0, whole.status);
  ASSERT_GT(whole.output.size(), 500'000u);

  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  pid_t viewer = ::fork();
  if (viewer == 0) {
    ::dup2(pipe_ends[1], 1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::chdir(dir_.Abs("sim").c_str());
    ::execl(TOOL_PATH, TOOL_PATH, "--show", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  // The view stuck writing to the full pipe.
  EXPECT_TRUE(test::Eventually([&] { return test::SleepsIn(viewer, SYS_write, 1); }));
  int held = ::open(dir_.Abs("sim").c_str(), O_RDONLY | O_DIRECTORY);
  const bool locked = test::Eventually([&] { return ::flock(held, LOCK_EX | LOCK_NB) == 0; });
  EXPECT_TRUE(locked) << "the stuck view holds the lock";
  ::close(held);
  std::string output;
  char block[65536];
  for (ssize_t n; (n = ::read(pipe_ends[0], block, sizeof block)) > 0;) output.append(block, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(viewer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(whole.output, output);
}

// The page in a real browser: it renders, and the text the browser reads is
// every record of the tables, best first, with names as text.
TEST_F(ShowTest, LeaderboardInABrowser) {
  if (Shell("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
  Simulation();
  // A driver whose name is markup, in a slower place than the rest.
  dir_.Write("sim/TRACKS/COTE.HSC",
             dir_.Read("sim/TRACKS/COTE.HSC") +
                 Record("99.500", "95.250", "<script>&\"x\"", "</td><b>Car</b>"));
  test::ToolRun page = Show({"--show", "--html"});
  ASSERT_EQ(0, page.status);
  dir_.Write("page.html", page.output);

  std::string browser =
      "timeout 120 chromium --headless --disable-gpu --no-first-run"
      " --disable-background-networking --disable-component-update"
      " --disable-sync --user-data-dir='" +
      dir_.Abs("profile") + "'";
  if (::geteuid() == 0) browser += " --no-sandbox";
  const std::string url = " 'file://" + dir_.Abs("page.html") + "' 2>/dev/null";
  Shell(browser + " --window-size=820,560 --screenshot='" + dir_.Abs("page.png") + "'" + url);
  ASSERT_TRUE(dir_.Exists("page.png"));
  EXPECT_EQ("\x89PNG", dir_.Read("page.png").substr(0, 4));
  const std::string dom = Shell(browser + " --dump-dom" + url);
  ASSERT_NE(std::string::npos, dom.find("</table>")) << dom;
  EXPECT_EQ(std::string::npos, dom.find("<script"));
  EXPECT_NE(std::string::npos, dom.find("<h2>Circuit de la C\xc3\xb4te</h2>"));

  // The cells' text, as the browser serialises it.
  std::vector<std::string> cells;
  std::regex cell("<td[^>]*>([^<]*)</td>");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), cell); it != std::sregex_iterator();
       ++it) {
    std::string text = (*it)[1];
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    text = std::regex_replace(text, std::regex("&amp;"), "&");
    cells.push_back(text);
  }
  // What the table holds, already best first in the file.
  auto utf8 = [](std::string field) {
    field = field.substr(0, field.find_last_not_of(' ') + 1);
    field = field.substr(field.find_first_not_of(' '));
    std::string s;
    for (unsigned char c : field) {
      s += c == 0x81 ? "\u00fc" : c == 0x82 ? "\u00e9" : c == 0xE1 ? "\u00df" : std::string(1, c);
    }
    return s;
  };
  const std::string table = dir_.Read("sim/TRACKS/COTE.HSC");
  std::vector<std::string> expected;
  for (std::size_t r = 0; r * 75 < table.size(); ++r) {
    const std::string record = table.substr(r * 75, 75);
    expected.push_back(std::to_string(r + 1));
    for (RecordField f : {kSpeed, kLapTime, kDriver, kDetail})
      expected.push_back(utf8(FieldOf(record, f)));
  }
  EXPECT_EQ(35u, expected.size());
  EXPECT_EQ(expected, cells);
}

}  // namespace
}  // namespace zh
