// Runs the tool in a real terminal emulator (tmux), captures the pane with
// its attributes and checks characters, colours, blinking, line breaks and
// where the shell prompt comes back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/serve_built.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

struct Cell {
  std::string glyph;  // UTF-8
  int fg = 39;        // SGR foreground as tmux reports it
  bool blink = false;
};
using Screen = std::vector<std::vector<Cell>>;

using test::Shell;

// Parses `capture-pane -p -e`: characters with the SGR state in force.
Screen Parse(const std::string& captured) {
  Screen screen;
  std::vector<Cell> row;
  Cell state;
  for (std::size_t i = 0; i < captured.size();) {
    unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == '\n') {
      screen.push_back(row);
      row.clear();
      ++i;
    } else if (c == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
      std::size_t end = captured.find('m', i);
      std::stringstream params(captured.substr(i + 2, end - i - 2));
      std::string p;
      while (std::getline(params, p, ';')) {
        int v = p.empty() ? 0 : std::stoi(p);
        if (v == 0) {
          state.fg = 39;
          state.blink = false;
        } else if (v == 5) {
          state.blink = true;
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) {
          state.fg = v;
        }
      }
      i = end + 1;
    } else {
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      Cell cell = state;
      cell.glyph = captured.substr(i, len);
      row.push_back(cell);
      i += len;
    }
  }
  return screen;
}

std::string Text(const std::vector<Cell>& row) {
  std::string s;
  for (const Cell& c : row) s += c.glyph;
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    socket_ = "zh-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
  }

  // A copy of the example simulation directory, in which the tool runs.
  std::string Simulation(const test::TempDir& dir, const std::string& name) {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", dir.Abs(name),
                          std::filesystem::copy_options::recursive);
    return dir.Abs(name);
  }

  std::string Capture() { return Shell("tmux -L " + socket_ + " capture-pane -p"); }

  // Polls the pane until it shows text, for at most five seconds.
  std::string WaitFor(const std::string& text) {
    std::string captured;
    for (int i = 0; i < 100 && captured.find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      captured = Capture();
    }
    return captured;
  }

  Screen RunInTerminal(const std::string& directory, int columns, int rows,
                       const std::string& prefix = "") {
    Shell("tmux -L " + socket_ + " new-session -d -x " + std::to_string(columns) + " -y " +
          std::to_string(rows) + " \"cd '" + directory + "' && " + prefix +
          "LANG=C.UTF-8 " TOOL_PATH + "; printf PROMPT; sleep 60\"");
    std::string captured;
    for (int i = 0; i < 100 && captured.find("PROMPT") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      captured = Shell("tmux -L " + socket_ + " capture-pane -p -e");
    }
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    return Parse(captured);
  }

  // The tool's lines for the same run, from its redirected output, as UTF-8.
  std::vector<std::string> PlainLines(const std::string& directory,
                                      const std::vector<std::string>& arguments = {}) {
    test::ToolOptions options;
    options.arguments = arguments;
    test::ToolRun run = test::RunTool(directory, options);
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < run.output.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(run.output[i]);
      if (c == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n') {
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        line.clear();
        ++i;
      } else if (c == 0xC4) {
        line += "\u2500";
      } else if (c == 0x93) {
        line += "\u00f4";
      } else if (c == 0x82) {
        line += "\u00e9";
      } else if (c == 0x81) {
        line += "\u00fc";
      } else if (c == 0xE1) {
        line += "\u00df";
      } else {
        line += static_cast<char>(c);
      }
    }
    return lines;
  }

  std::string socket_;
};

TEST_F(TerminalTest, ListingAndStatisticsAt80By25) {
  test::TempDir dir;
  Screen screen = RunInTerminal(Simulation(dir, "tty"), 80, 25);
  std::vector<std::string> expected = PlainLines(Simulation(dir, "plain"));
  ASSERT_EQ(17u, expected.size());
  ASSERT_GE(screen.size(), 18u);
  for (std::size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(expected[r], Text(screen[r])) << r + 1;
  EXPECT_EQ("PROMPT", Text(screen[17]));  // the shell goes on right below

  // Row 1 of the table in light cyan, the new entry (place 4) blinking
  // yellow, the other rows and the rules in light grey.
  for (const Cell& c : screen[2]) EXPECT_EQ(96, c.fg);
  for (const Cell& c : screen[5]) {
    EXPECT_EQ(93, c.fg);
    EXPECT_TRUE(c.blink);
  }
  for (int r : {0, 1, 3, 4, 6, 9, 10, 16}) {
    for (const Cell& c : screen[static_cast<std::size_t>(r)]) {
      EXPECT_EQ(37, c.fg) << "row " << r + 1;
      EXPECT_FALSE(c.blink) << "row " << r + 1;
    }
  }
  // The place number alone in light red.
  const std::vector<Cell>& placed = screen[15];
  EXPECT_EQ("4", placed[28].glyph);
  EXPECT_EQ(91, placed[28].fg);
  EXPECT_EQ(37, placed[27].fg);
  EXPECT_EQ(37, placed[29].fg);
}

TEST_F(TerminalTest, FailureAtTheConsoleWaitsForOneKey) {
  test::TempDir dir;
  dir.Write("results.txt", "x");
  // After the tool, the shell reads what may be left of the key.
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + dir.path() +
        "' && " TOOL_PATH
        "; if read -r -t 1 -n 1 left; then printf LEFTOVER; else printf PROMPT; fi;"
        " sleep 60\"");
  std::string screen = WaitFor("Hit any key to return to system");
  // The report starts with a line end: from row 1, column 1, row 1 stays empty.
  EXPECT_EQ(0u, screen.find("\nIllegal function call in module ZEL-HIS2 at address "));
  EXPECT_NE(std::string::npos, screen.find("\n\nHit any key to return to system"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(std::string::npos, Capture().find("PROMPT"));  // still waiting
  Shell("tmux -L " + socket_ + " send-keys Up");
  screen = WaitFor("PROMPT");
  EXPECT_NE(std::string::npos, screen.find("Hit any key to return to system\nPROMPT"));
  EXPECT_EQ(std::string::npos, screen.find("LEFTOVER"));
}

TEST_F(TerminalTest, SmallTerminalScrollsTheTextAreaOnly) {
  test::TempDir dir;
  Screen screen = RunInTerminal(Simulation(dir, "tty"), 80, 12);
  std::vector<std::string> expected = PlainLines(Simulation(dir, "plain"));
  // Eleven text rows: the last ten lines of output, the cursor's empty row,
  // and the prompt there; the bottom row stays blank.
  ASSERT_GE(screen.size(), 11u);
  for (std::size_t r = 0; r < 10; ++r)
    EXPECT_EQ(expected[expected.size() - 10 + r], Text(screen[r])) << r + 1;
  EXPECT_EQ("PROMPT", Text(screen[10]));
}

TEST_F(TerminalTest, WiderTerminalKeepsTheLines) {
  test::TempDir dir;
  Screen screen = RunInTerminal(Simulation(dir, "tty"), 100, 30);
  std::vector<std::string> expected = PlainLines(Simulation(dir, "plain"));
  for (std::size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(expected[r], Text(screen[r])) << r + 1;
  EXPECT_EQ("PROMPT", Text(screen[expected.size()]));
}

TEST_F(TerminalTest, DumbTerminalGetsPlainLines) {
  test::TempDir dir;
  std::vector<std::string> expected = PlainLines(Simulation(dir, "plain"));
  for (const std::string term : {"TERM=dumb", "-u TERM"}) {
    Screen screen = RunInTerminal(Simulation(dir, term[0] == '-' ? "unset" : "dumb"), 80, 25,
                                  "env " + term + " ");
    ASSERT_GE(screen.size(), expected.size() + 1) << term;
    for (std::size_t r = 0; r < expected.size(); ++r) {
      EXPECT_EQ(expected[r], Text(screen[r])) << term << " row " << r + 1;
      // No colour at all: the terminal gets no control sequences.
      for (const Cell& c : screen[r]) {
        EXPECT_EQ(39, c.fg) << term << " row " << r + 1;
        EXPECT_FALSE(c.blink) << term << " row " << r + 1;
      }
    }
    EXPECT_EQ("PROMPT", Text(screen[expected.size()])) << term;
  }
}

TEST_F(TerminalTest, KeysTypedDuringARunAreNotEchoed) {
  test::TempDir dir;
  std::string sim = Simulation(dir, "tty");
  // A slow interpreter, so that the keys come while the run lasts.
  dir.Write("tty/shell.sh", "#!/bin/sh\ntouch started; sleep 1\ncd '" + sim +
                                "' && find . -iname '*.txt' | sed 's|^\\.|C:|; s|/|\\\\\\\\|g; "
                                "s|$|\\r|' > TempTrak.Dat\n");
  dir.Chmod("tty/shell.sh", 0755);
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + sim +
        "' && COMSPEC=./shell.sh LANG=C.UTF-8 " TOOL_PATH "; printf PROMPT; sleep 60\"");
  for (int i = 0; i < 100 && !dir.Exists("tty/started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Shell("tmux -L " + socket_ + " send-keys secret");
  std::string screen = WaitFor("PROMPT");
  EXPECT_NE(std::string::npos, screen.find("placed  : 4 in")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("secret")) << screen;
}

// The tool's process in a directory, found by its working directory.
std::string ToolPid(const std::string& directory) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink(e.path() / "cwd", ec);
    auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
    if (!ec && cwd == directory && exe == std::filesystem::path(TOOL_PATH))
      return e.path().filename();
  }
  return "";
}

TEST_F(TerminalTest, KeyPromptIsRawAgainAfterStopAndFg) {
  test::TempDir dir;
  dir.Write("results.txt", "x");
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 'bash --norc --noprofile -i'");
  Shell("tmux -L " + socket_ + " send-keys \"cd '" + dir.path() + "' && " TOOL_PATH "\" Enter");
  WaitFor("Hit any key to return to system");
  const std::string where = std::filesystem::canonical(dir.path());
  std::string pid = ToolPid(where);
  ASSERT_FALSE(pid.empty());
  Shell("kill -TSTP " + pid);
  WaitFor("Stopped");
  Shell("tmux -L " + socket_ + " send-keys fg Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One key, no Enter, ends the prompt; the key is not echoed.
  Shell("tmux -L " + socket_ + " send-keys q");
  for (int i = 0; i < 100 && !ToolPid(where).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ToolPid(where).empty());
  std::string screen = Capture();
  EXPECT_EQ(std::string::npos, screen.find(TOOL_PATH "q")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("\nq")) << screen;
}

// The view of more tables than the terminal holds: every line reaches the
// terminal's history, in the run's colours, and the prompt follows.
TEST_F(TerminalTest, ShowScrollsThroughTheTerminal) {
  test::TempDir dir;
  const std::string sim = Simulation(dir, "sim");
  for (const char* other : {"OVAL.HSC", "OVALSPD.HSC", "SUB/NIGHT.HSC"})
    std::filesystem::copy_file(sim + "/TRACKS/COTE.HSC", sim + "/TRACKS/" + other);
  std::vector<std::string> expected = PlainLines(sim, {"--show"});
  ASSERT_EQ(4u * 9 + 3, expected.size());
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 12 \"cd '" + sim +
        "' && LANG=C.UTF-8 " TOOL_PATH " --show; printf PROMPT; sleep 60\"");
  WaitFor("PROMPT");
  Screen screen = Parse(Shell("tmux -L " + socket_ + " capture-pane -p -e -S -"));
  ASSERT_GE(screen.size(), expected.size() + 1);
  for (std::size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(expected[r], Text(screen[r])) << r + 1;
  EXPECT_EQ("PROMPT", Text(screen[expected.size()]));
  for (std::size_t table = 0; table < 4; ++table) {
    // Title and rules light grey, row 1 light cyan, the other rows grey.
    for (std::size_t r = 0; r < 9; ++r) {
      for (const Cell& c : screen[table * 10 + r])
        EXPECT_EQ(r == 2 ? 96 : 37, c.fg) << "table " << table << " row " << r;
    }
  }
}

// The watch beside a running simulation: each new results file is entered
// once, however it is written; the same bytes again are not; a failed run
// shows its report and the watch goes on; q ends it with status 0.
TEST_F(TerminalTest, WatchEntersEachNewResultsOnce) {
  test::TempDir dir;
  const std::string sim = Simulation(dir, "sim");
  const std::string table = sim + "/TRACKS/COTE.HSC";
  const std::string results = sim + "/results.txt";
  auto results_of = [](const std::string& speed) {
    return test::CrLf(test::ResultsLines("Circuit de la C\x93te", speed));
  };
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto table_size = [&] { return std::filesystem::file_size(table); };
  // Waits up to ten seconds for the table to reach a size.
  auto table_reaches = [&](std::uintmax_t size) {
    for (int i = 0; i < 200 && table_size() != size; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return table_size();
  };
  const std::uintmax_t start = table_size();
  // Each run lists the tracks through this interpreter, which counts runs.
  const std::string runs = dir.Abs("runs");
  dir.Write("list.sh", "#!/bin/sh\necho run >> '" + runs +
                           "'\nprintf 'C:\\\\TRACKS\\\\COTE.TXT\\r\\n' > TempTrak.Dat\n");
  dir.Chmod("list.sh", 0755);
  auto run_count = [&] { return std::filesystem::exists(runs) ? dir.Read("runs").size() / 4 : 0; };

  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + sim +
        "' && LANG=C.UTF-8 COMSPEC='" + dir.Abs("list.sh") +
        "' " TOOL_PATH " --watch; printf EXIT=\\$?; sleep 60\"");
  std::string screen = WaitFor("a plain zel-hisc enters it");
  ASSERT_NE(std::string::npos, screen.find("a plain zel-hisc enters it")) << screen;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(start, table_size());  // the results already there stay out
#ifndef ZH_PORTABLE_POSIX
  // A second watch in the directory would enter every race twice. (The
  // portable path has no claim that leaves no file behind.)
  EXPECT_EQ(
      "zel-hisc: another watch is running in this directory\nstatus 1\n",
      Shell("cd '" + sim +
            "' && timeout 5 " TOOL_PATH " --watch </dev/null 2>&1 >/dev/null; echo \"status $?\""));
#endif

  // Renamed into place.
  write(sim + "/results.new", results_of("140.000"));
  std::filesystem::rename(sim + "/results.new", results);
  EXPECT_EQ(start + 75, table_reaches(start + 75));
  EXPECT_NE(std::string::npos, WaitFor("players on Circuit").find("140.000"));

  // The same bytes rewritten in place.
  write(results, results_of("140.000"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(start + 75, table_size());

  // New results in two halves, 100 ms apart: one run, once they are whole.
  {
    const std::string bytes = results_of("141.000");
    std::ofstream out(results, std::ios::binary | std::ios::trunc);
    out << bytes.substr(0, bytes.size() / 2) << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out << bytes.substr(bytes.size() / 2);
  }
  EXPECT_EQ(start + 150, table_reaches(start + 150));

  // A run that fails: its report, no key prompt, and the watch goes on.
  write(results, "x");
  screen = WaitFor("Illegal function call in module ZEL-HIS2");
  EXPECT_NE(std::string::npos, screen.find("Illegal function call in module ZEL-HIS2")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("Hit any key"));
  write(results, results_of("142.000"));
  EXPECT_EQ(start + 225, table_reaches(start + 225));

  Shell("tmux -L " + socket_ + " send-keys q");
  EXPECT_NE(std::string::npos, WaitFor("EXIT=0").find("EXIT=0"));
  // One run for each new results: none for a half, none for the same bytes.
  EXPECT_EQ(4u, run_count());
}

// A copy of the example directory for a watch, whose runs list their
// tracks through a script that counts them, with verbs for the simulation's
// writes and the table's records.
class WatchScene {
 public:
  WatchScene() {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", sim, std::filesystem::copy_options::recursive);
    dir_.Write("list.sh", "#!/bin/sh\necho run >> '" + dir_.Abs("runs") +
                              "'\nprintf 'C:\\\\TRACKS\\\\COTE.TXT\\r\\n' > TempTrak.Dat\n");
    dir_.Chmod("list.sh", 0755);
    start_ = Records();
  }

  // Results of a race on the example's track, told apart by the best lap's speed.
  static std::string Race(const std::string& speed) {
    return test::CrLf(test::ResultsLines("Circuit de la C\x93te", speed));
  }
  void Write(const std::string& bytes) const {
    std::ofstream(results, std::ios::binary | std::ios::trunc) << bytes;
  }
  void Append(const std::string& bytes) const {
    std::ofstream(results, std::ios::binary | std::ios::app) << bytes;
  }
  // Records the table gained since the start.
  long Records() const {
    return static_cast<long>(std::filesystem::file_size(sim + "/TRACKS/COTE.HSC") / 75) - start_;
  }
  // Waits up to the given seconds for the table to gain n records.
  long RecordsReach(long n, int seconds = 10) const {
    for (int i = 0; i < seconds * 20 && Records() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Records();
  }
  std::size_t Runs() const { return dir_.Exists("runs") ? dir_.Read("runs").size() / 4 : 0; }
  std::string ListScript() const { return dir_.Abs("list.sh"); }

 private:
  test::TempDir dir_;
  long start_ = 0;

 public:
  const std::string sim = dir_.Abs("sim");
  const std::string results = sim + "/results.txt";
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts a watch in the scene in a pane; prefix comes before the tool
// (limits, a wrapper). The pane shows EXIT= and the status when it ends.
void StartWatch(const std::string& socket, const WatchScene& scene, const std::string& prefix = "") {
  Shell("tmux -L " + socket + " new-session -d -x 80 -y 25 \"cd '" + scene.sim +
        "' && export LANG=C.UTF-8 COMSPEC='" + scene.ListScript() + "' && " + prefix +
        " " TOOL_PATH " --watch; printf EXIT=\\$?; sleep 60\"");
}

// However the simulation writes a race (in pieces apart, in one long
// write), it gives one record; results that change without changing the
// race give none.
TEST_F(TerminalTest, WatchEntersOneRecordPerRace) {
  static const struct {
    const char* name;
    std::function<void(const WatchScene&)> write;
    long records;
    std::size_t runs;
  } cases[] = {
      {"two pieces 0.8 s apart",
       [](const WatchScene& s) {
         s.Write(WatchScene::Race("140.000"));
         Pause(800);
         s.Append("Race time: 32:10.5\r\n");
       },
       1, 1},
      {"two pieces 3 s apart",
       [](const WatchScene& s) {
         s.Write(WatchScene::Race("140.000"));
         Pause(3000);
         s.Append("Race time: 32:10.5\r\n");
       },
       1, 1},
      {"one write of 200 MB",
       [](const WatchScene& s) {
         std::string bytes = WatchScene::Race("140.000");
         const std::string line = std::string(78, ' ') + "\r\n";
         while (bytes.size() < (200u << 20)) bytes += line;
         s.Write(bytes);
       },
       1, 1},
      {"two races, then the first again",
       [](const WatchScene& s) {
         // Far enough apart for two agreeing looks without inotify.
         s.Write(WatchScene::Race("140.000"));
         Pause(3000);
         s.Write(WatchScene::Race("141.000"));
         Pause(3000);
         s.Write(WatchScene::Race("140.000"));
       },
       3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchScene scene;
    StartWatch(socket_, scene);
    ASSERT_NE(std::string::npos, WaitFor("Watching for new race results").find("Watching"));
    c.write(scene);
    EXPECT_EQ(c.records, scene.RecordsReach(c.records));
    // Time for a second record, if one were to come.
    Pause(2500);
    EXPECT_EQ(c.records, scene.Records());
    EXPECT_EQ(c.runs, scene.Runs());
    Shell("tmux -L " + socket_ + " send-keys q");
    EXPECT_NE(std::string::npos, WaitFor("EXIT=0").find("EXIT=0"));
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
  }
}

// A fault made before a race is written, and what the watch is expected
// to do with the runs it gives.
struct RetryCase {
  const char* name;
  const char* prefix;  // before the tool in the pane
  // Makes the fault; gives what mends it.
  std::function<std::function<void()>(const WatchScene&)> fault;
  const char* shown;  // on the screen after the first run
  int seconds;        // for the record to come after the mend
  long records;
  std::size_t runs;
};

void ExpectRetries(const std::string& socket, const RetryCase& c) {
  SCOPED_TRACE(c.name);
  WatchScene scene;
  StartWatch(socket, scene, c.prefix);
  auto capture = [&] { return Shell("tmux -L " + socket + " capture-pane -p"); };
  std::string screen;
  for (int i = 0; i < 100 && screen.find("Watching") == std::string::npos; ++i, Pause(50))
    screen = capture();
  ASSERT_NE(std::string::npos, screen.find("Watching")) << screen;
  std::function<void()> mend = c.fault(scene);
  scene.Write(WatchScene::Race("140.000"));
  // A run that waits for the directory gives up after 30 seconds.
  for (int i = 0; i < 45 * 20 && screen.find(c.shown) == std::string::npos; ++i, Pause(50))
    screen = capture();
  EXPECT_NE(std::string::npos, screen.find(c.shown)) << screen;
  EXPECT_EQ(0, scene.Records());
  mend();
  EXPECT_EQ(c.records, scene.RecordsReach(c.records, c.seconds));
  if (c.records == 0) Pause(c.seconds * 1000);  // no retry comes
  EXPECT_EQ(c.records, scene.Records());
  EXPECT_EQ(c.runs, scene.Runs());
  Shell("tmux -L " + socket + " send-keys q");
  for (int i = 0; i < 100 && screen.find("EXIT=") == std::string::npos; ++i, Pause(50))
    screen = capture();
  EXPECT_NE(std::string::npos, screen.find("EXIT=0")) << screen;
  Shell("tmux -L " + socket + " kill-server 2>/dev/null");
}

// A run that failed for a passing reason is made again while the results
// stay the same, and the screen says so; one that failed for a lasting
// reason is not.
TEST_F(TerminalTest, WatchMakesAgainRunsThatFailedForAPassingReason) {
  static const RetryCase cases[] = {
      // No room past 300 bytes: the record, appended at 450, does not fit.
      {"full disk, then room", "prlimit --fsize=300:unlimited",
       [](const WatchScene& s) -> std::function<void()> {
         return [&s] {
           const auto where = std::filesystem::canonical(s.sim);
           for (const auto& e : std::filesystem::directory_iterator("/proc")) {
             std::error_code ec;
             if (std::filesystem::read_symlink(e.path() / "cwd", ec) == where && !ec)
               Shell("prlimit --pid " + e.path().filename().string() + " --fsize=unlimited");
           }
         };
       },
       "zel-hisc: \"Disk full\": run again in 5 s (1 of 3).", 10, 1, 2},
      // A table without its write bit is refused for good.
      {"read-only table", "",
       [](const WatchScene& s) -> std::function<void()> {
         std::filesystem::permissions(s.sim + "/TRACKS/COTE.HSC",
                                      std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
         return [] {};
       },
       "Path/File access error in module ZEL-HIS2", 7, 0, 1},
  };
  for (const RetryCase& c : cases) ExpectRetries(socket_, c);
}

// The run's lock held by another program past the run's wait of 30
// seconds: the longest case, on its own so that it runs beside the others.
TEST_F(TerminalTest, WatchMakesAgainARunThatFoundTheDirectoryHeld) {
  ExpectRetries(socket_,
                {"directory held past the wait", "",
                 [](const WatchScene& s) -> std::function<void()> {
                   Shell("flock '" + s.sim + "' sleep 33 >/dev/null 2>&1 & echo");
                   return [] {};
                 },
                 "zel-hisc: \"Permission denied\": run again in 5 s (1 of 3).", 10, 1,
                 1 /* the run that found it held listed nothing */});
}

// Started in the background of an interactive shell, the watch enters
// races without touching the terminal (no stop, no screen of the run, the
// modes as the shell keeps them); brought to the foreground it takes q.
TEST_F(TerminalTest, WatchInTheBackgroundLeavesTheTerminalAlone) {
  WatchScene scene;
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 'bash --norc --noprofile -i'");
  Shell("tmux -L " + socket_ + " send-keys \"cd '" + scene.sim + "' && export COMSPEC='" +
        scene.ListScript() + "' && stty -g > modes.before\" Enter");
  Shell("tmux -L " + socket_ + " send-keys '" TOOL_PATH " --watch &' Enter");
  ASSERT_NE(std::string::npos, WaitFor("Watching for new race results").find("Watching"));
  scene.Write(WatchScene::Race("140.000"));
  EXPECT_EQ(1, scene.RecordsReach(1));
  std::string screen = WaitFor("new results on Circuit de la Cote entered.");
  EXPECT_NE(std::string::npos, screen.find("new results on Circuit de la Cote entered.")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("players on Circuit")) << screen;  // no run's screen
  Shell("tmux -L " + socket_ + " send-keys 'jobs; stty -g > modes.after' Enter");
  screen = WaitFor("Running");
  EXPECT_NE(std::string::npos, screen.find("Running")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("Stopped")) << screen;
  for (int i = 0; i < 40 && !std::filesystem::exists(scene.sim + "/modes.after"); ++i) Pause(50);
  Pause(100);
  EXPECT_EQ(Shell("cat '" + scene.sim + "/modes.before'"),
            Shell("cat '" + scene.sim + "/modes.after'"));

  Shell("tmux -L " + socket_ + " send-keys 'fg' Enter");
  Pause(500);
  Shell("tmux -L " + socket_ + " send-keys q");
  Pause(300);
  Shell("tmux -L " + socket_ + " send-keys 'echo EXIT=$?; jobs; stty -g > modes.end' Enter");
  screen = WaitFor("EXIT=");
  EXPECT_NE(std::string::npos, screen.find("EXIT=0")) << screen;
  for (int i = 0; i < 40 && !std::filesystem::exists(scene.sim + "/modes.end"); ++i) Pause(50);
  Pause(100);
  EXPECT_EQ(Shell("cat '" + scene.sim + "/modes.before'"),
            Shell("cat '" + scene.sim + "/modes.end'"));
}

// How a watch ends: a key with status 0; its directory removed with
// status 1 and the reason; huge results neither end it nor grow it.
TEST_F(TerminalTest, WatchEndsOnlyForAReason) {
  static const struct {
    const char* name;
    const char* prefix;
    std::function<void(const WatchScene&)> act;
    const char* shown;
  } cases[] = {
      {"q", "", [](const WatchScene&) {}, "EXIT=0"},
      {"its directory removed", "",
       [](const WatchScene& s) { std::filesystem::remove_all(s.sim); },
       "the directory watched was removed; the watch ends\nEXIT=1"},
      // A sparse file of 600 MB under 400 MB of address space: it is read
      // in blocks, by the watch and by the run it makes.
      {"huge results", "ulimit -v 400000 &&",
       [](const WatchScene& s) {
         std::ofstream(s.sim + "/results.new", std::ios::binary) << WatchScene::Race("140.000");
         std::filesystem::resize_file(s.sim + "/results.new", 600u << 20);
         std::filesystem::rename(s.sim + "/results.new", s.results);
         EXPECT_EQ(1, s.RecordsReach(1, 30));
         EXPECT_EQ(1u, s.Runs());
       },
       "EXIT=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sanitizers' runtime cannot start in 400 MB of address space.
    if (test::kSanitized && *c.prefix != '\0') continue;
    WatchScene scene;
    StartWatch(socket_, scene, c.prefix);
    ASSERT_NE(std::string::npos, WaitFor("Watching for new race results").find("Watching"));
    c.act(scene);
    Pause(1500);
    Shell("tmux -L " + socket_ + " send-keys q");
    std::string screen = WaitFor("EXIT=");
    EXPECT_NE(std::string::npos, screen.find(c.shown)) << screen;
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
  }
}

// The serve, alone and with the watch, ends on q and on Ctrl-C as the
// watch does, with the terminal's modes as they were.
TEST_F(TerminalTest, ServeEndsOnAKeyWithTheTerminalRestored) {
  ZH_SKIP_WITHOUT_SERVE();
  for (const char* mode : {"--serve", "--watch --serve"}) {
    for (const char* key : {"q", "C-c"}) {
      SCOPED_TRACE(std::string(mode) + " " + key);
      test::TempDir dir;
      std::string sim = Simulation(dir, "sim");
      Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + sim +
            "' && stty -g > ../before && " TOOL_PATH " " + mode +
            " 127.0.0.1:0; printf EXIT=\\$?; stty -g > ../after; sleep 60\"");
      ASSERT_NE(std::string::npos, WaitFor("Serving the tables on").find("Serving"));
      Shell("tmux -L " + socket_ + " send-keys " + key);
      std::string screen = WaitFor("EXIT=");
      EXPECT_NE(std::string::npos, screen.find("EXIT=0")) << screen;
      for (int i = 0; i < 50 && !dir.Exists("after"); ++i) Pause(20);
      EXPECT_EQ(dir.Read("before"), dir.Read("after"));
      EXPECT_NE("", dir.Read("before"));
      Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    }
  }
}

}  // namespace
}  // namespace zh
