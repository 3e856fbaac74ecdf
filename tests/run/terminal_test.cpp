// Runs the tool in a real terminal emulator (tmux), captures the pane with
// its attributes and checks characters, colours, blinking, line breaks and
// where the shell prompt comes back.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/serve_built.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

struct Cell {
  std::string glyph;  // UTF-8
  int fg = 39;        // SGR foreground as tmux reports it
  bool blink = false;
};
using Screen = std::vector<std::vector<Cell>>;

using test::Eventually;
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
    socket_ = NewSocket();
  }
  void TearDown() override {
    if (!socket_.empty()) Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
  }

  // Ends the terminal's server. The next session gets a server of its own:
  // one that is still ending would refuse it.
  void EndServer() {
    Shell("tmux -L " + socket_ + " kill-server 2>/dev/null");
    socket_ = NewSocket();
  }
  static std::string NewSocket() {
    static int servers = 0;
    return "zh-test-" + std::to_string(::getpid()) + "-" + std::to_string(++servers);
  }

  // A copy of the example simulation directory, in which the tool runs.
  std::string Simulation(const test::TempDir& dir, const std::string& name) {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", dir.Abs(name),
                          std::filesystem::copy_options::recursive);
    return dir.Abs(name);
  }

  std::string Capture() { return Shell("tmux -L " + socket_ + " capture-pane -p"); }

  // Polls the pane until it shows text, for at most the given seconds.
  std::string WaitFor(const std::string& text, int seconds = 30) {
    std::string captured;
    Eventually([&] { return (captured = Capture()).find(text) != std::string::npos; }, seconds);
    return captured;
  }

  // The process of the pane's command: the shell that runs it.
  pid_t PanePid() {
    return static_cast<pid_t>(
        std::stol("0" + Shell("tmux -L " + socket_ + " display -p '#{pane_pid}'")));
  }

  Screen RunInTerminal(const std::string& directory, int columns, int rows,
                       const std::string& prefix = "") {
    Shell("tmux -L " + socket_ + " new-session -d -x " + std::to_string(columns) + " -y " +
          std::to_string(rows) + " \"cd '" + directory + "' && " + prefix +
          "LANG=C.UTF-8 " TOOL_PATH + "; printf PROMPT; sleep 60\"");
    std::string captured;
    Eventually([&] {
      captured = Shell("tmux -L " + socket_ + " capture-pane -p -e");
      return captured.find("PROMPT") != std::string::npos;
    });
    EndServer();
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
  test::TempDir dir, scripts;
  dir.Write("results.txt", "x");
  // After the tool, the shell reads the next key: the test's z, unless the
  // tool left part of its own key.
  scripts.Write("after.sh",
                "IFS= read -r -s -n 1 left\n"
                "if [ \"$left\" = z ]; then printf PROMPT; else printf LEFTOVER; fi\nsleep 60\n");
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + dir.path() +
        "' && " TOOL_PATH "; exec bash '" + scripts.Abs("after.sh") + "'\"");
  std::string screen = WaitFor("Hit any key to return to system");
  // The report starts with a line end: from row 1, column 1, row 1 stays empty.
  EXPECT_EQ(0u, screen.find("\nIllegal function call in module ZEL-HIS2 at address "));
  EXPECT_NE(std::string::npos, screen.find("\n\nHit any key to return to system"));
  const pid_t tool = test::ToolIn(dir.path());
  ASSERT_TRUE(Eventually([&] { return test::SleepsIn(tool, SYS_read, 0); }));
  EXPECT_EQ(std::string::npos, Capture().find("PROMPT"));  // still waiting, for the key
  Shell("tmux -L " + socket_ + " send-keys Up");
  // The shell reads the next key once the tool has ended.
  const pid_t shell = PanePid();
  ASSERT_TRUE(Eventually([&] {
    return test::SleepsIn(shell, SYS_read, 0) || Capture().find("LEFTOVER") != std::string::npos;
  }));
  Shell("tmux -L " + socket_ + " send-keys z");
  Eventually([&] {
    screen = Capture();
    return screen.find("PROMPT") != std::string::npos ||
           screen.find("LEFTOVER") != std::string::npos;
  });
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
  // An interpreter that reads a line, shows READ, and lists once a second
  // line comes: the keys come while the run lasts, and the screen before
  // the run's own (which covers it) shows whether they were echoed.
  dir.Write("tty/shell.sh",
            "#!/bin/sh\ntouch started; read -r typed; printf READ; read -r typed\ncd '" + sim +
                "' && find . -iname '*.txt' | sed 's|^\\.|C:|; s|/|\\\\\\\\|g; "
                "s|$|\\r|' > TempTrak.Dat\n");
  dir.Chmod("tty/shell.sh", 0755);
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"cd '" + sim +
        "' && COMSPEC=./shell.sh LANG=C.UTF-8 " TOOL_PATH "; printf PROMPT; sleep 60\"");
  ASSERT_TRUE(Eventually([&] { return dir.Exists("tty/started"); }));
  Shell("tmux -L " + socket_ + " send-keys secret Enter");
  std::string screen = WaitFor("READ");
  EXPECT_NE(std::string::npos, screen.find("READ")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("secret")) << screen;
  Shell("tmux -L " + socket_ + " send-keys Enter");
  screen = WaitFor("PROMPT");
  EXPECT_NE(std::string::npos, screen.find("placed  : 4 in")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("secret")) << screen;
}

// The tool's process in a directory, found by its working directory.
std::string ToolPid(const std::string& directory) {
  const pid_t pid = test::ToolIn(directory);
  return pid == 0 ? "" : std::to_string(pid);
}

TEST_F(TerminalTest, KeyPromptIsRawAgainAfterStopAndFg) {
  test::TempDir dir;
  dir.Write("results.txt", "x");
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 'bash --norc --noprofile -i'");
  Shell("tmux -L " + socket_ + " send-keys \"cd '" + dir.path() + "' && " TOOL_PATH "\" Enter");
  WaitFor("Hit any key to return to system");
  const std::string where = std::filesystem::canonical(dir.path());
  const pid_t tool = test::ToolIn(where);
  auto reads_the_key = [&] { return test::SleepsIn(tool, SYS_read, 0); };
  ASSERT_TRUE(Eventually(reads_the_key));
  Shell("kill -TSTP " + std::to_string(tool));
  WaitFor("Stopped");
  // Continued, it sets the terminal raw again before it goes back to read.
  Shell("tmux -L " + socket_ + " send-keys fg Enter");
  ASSERT_TRUE(Eventually(reads_the_key));
  // One key, no Enter, ends the prompt; the key is not echoed.
  Shell("tmux -L " + socket_ + " send-keys q");
  EXPECT_TRUE(Eventually([&] { return ToolPid(where).empty(); }));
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

// The watch's policy (the quiet period, the same race again, retries, the
// lines it says) is WatchPolicyTest's, in simulated time. These are the
// real watch in a real terminal, each step waiting for what it shows.

// A copy of the example directory for a watch, whose runs list their
// tracks through a script that counts them, with verbs for the simulation's
// writes and the table's records.
class WatchScene {
 public:
  WatchScene() {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", sim,
                          std::filesystem::copy_options::recursive);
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
  // Records the table gained since the start.
  long Records() const {
    return static_cast<long>(std::filesystem::file_size(sim + "/TRACKS/COTE.HSC") / 75) - start_;
  }
  // Waits up to the given seconds for the table to gain n records.
  long RecordsReach(long n, int seconds = 30) const {
    Eventually([&] { return Records() == n; }, seconds);
    return Records();
  }
  std::size_t Runs() const { return dir_.Exists("runs") ? dir_.Read("runs").size() / 4 : 0; }
  std::string ListScript() const { return dir_.Abs("list.sh"); }
  // Where the terminal's modes are kept, by the name of when.
  std::string ModesFile(const std::string& when) const { return dir_.Abs("modes." + when); }
  // The modes kept, once their line is whole ("" if it never is).
  std::string Modes(const std::string& when) const {
    const std::string name = "modes." + when;
    auto whole = [&] {
      return dir_.Exists(name) && !dir_.Read(name).empty() && dir_.Read(name).back() == '\n';
    };
    return Eventually(whole) ? dir_.Read(name) : "";
  }

 private:
  test::TempDir dir_;
  long start_ = 0;

 public:
  const std::string sim = dir_.Abs("sim");
  const std::string results = sim + "/results.txt";
};

// Starts a watch in the scene in a pane; prefix comes before the tool
// (limits, a wrapper). The pane shows EXIT= and the status when it ends;
// the terminal's modes are kept before it starts and after it ends.
void StartWatch(const std::string& socket, const WatchScene& scene,
                const std::string& prefix = "") {
  Shell("tmux -L " + socket + " new-session -d -x 80 -y 25 \"cd '" + scene.sim +
        "' && export LANG=C.UTF-8 COMSPEC='" + scene.ListScript() + "' && stty -g > '" +
        scene.ModesFile("before") + "' && " + prefix +
        " " TOOL_PATH " --watch; printf EXIT=\\$?; stty -g > '" + scene.ModesFile("after") +
        "'; sleep 60\"");
}

// Each new results file is entered once, the results already there are
// not, a second watch is refused, a run that fails shows its report with
// no key prompt and the watch goes on, and q ends it with status 0 and the
// terminal's modes as they were.
TEST_F(TerminalTest, WatchEntersNewResultsAndEndsOnAKey) {
  WatchScene scene;
  StartWatch(socket_, scene);
  std::string screen = WaitFor("a plain zel-hisc enters it", 30);
  ASSERT_NE(std::string::npos, screen.find("a plain zel-hisc enters it")) << screen;
#ifndef ZH_PORTABLE_POSIX
  // A second watch in the directory would enter every race twice. (The
  // portable path has no claim that leaves no file behind.)
  EXPECT_EQ("zel-hisc: another watch is running in this directory\nstatus 1\n",
            Shell("cd '" + scene.sim +
                  "' && timeout 60 " TOOL_PATH
                  " --watch </dev/null 2>&1 >/dev/null; echo \"status $?\""));
#endif

  // Renamed into place: one record, none for the results already there.
  std::ofstream(scene.sim + "/results.new", std::ios::binary) << WatchScene::Race("140.000");
  std::filesystem::rename(scene.sim + "/results.new", scene.results);
  EXPECT_EQ(1, scene.RecordsReach(1));
  EXPECT_NE(std::string::npos, WaitFor("players on Circuit", 30).find("140.000"));

  // A run that fails: its report, no key prompt, and the watch goes on.
  scene.Write("x");
  screen = WaitFor("Illegal function call in module ZEL-HIS2", 30);
  EXPECT_NE(std::string::npos, screen.find("Illegal function call in module ZEL-HIS2")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("Hit any key"));
  scene.Write(WatchScene::Race("141.000"));
  EXPECT_EQ(2, scene.RecordsReach(2));

  Shell("tmux -L " + socket_ + " send-keys q");
  EXPECT_NE(std::string::npos, WaitFor("EXIT=", 30).find("EXIT=0"));
  EXPECT_EQ(scene.Modes("before"), scene.Modes("after"));
  EXPECT_NE("", scene.Modes("before"));
  EXPECT_EQ(3u, scene.Runs());
}

// The watch's process: its id, its process group and the terminal's
// foreground group, from /proc (0s when it is not there).
struct Process {
  std::string pid;
  long group = 0;
  long foreground = 0;
};
Process WatchProcess(const std::string& directory) {
  Process p;
  p.pid = ToolPid(directory);
  if (p.pid.empty()) return p;
  std::ifstream stat("/proc/" + p.pid + "/stat");
  std::string line;
  std::getline(stat, line);
  // After the name in parentheses: state, parent, group, session, tty,
  // foreground group.
  std::stringstream fields(line.substr(line.rfind(')') + 2));
  std::string state, parent, session, tty;
  fields >> state >> parent >> p.group >> session >> tty >> p.foreground;
  return p;
}

// Started in the background of an interactive shell, the watch enters
// races without touching the terminal (no stop, no screen of the run, the
// modes as the shell keeps them) and says each race in a line; brought to
// the foreground it takes q.
TEST_F(TerminalTest, WatchInTheBackgroundLeavesTheTerminalAlone) {
  WatchScene scene;
  Shell("tmux -L " + socket_ + " new-session -d -x 80 -y 25 'bash --norc --noprofile -i'");
  Shell("tmux -L " + socket_ + " send-keys \"cd '" + scene.sim + "' && export COMSPEC='" +
        scene.ListScript() + "' && stty -g > '" + scene.ModesFile("before") + "'\" Enter");
  ASSERT_NE("", scene.Modes("before"));
  Shell("tmux -L " + socket_ + " send-keys '" TOOL_PATH " --watch &' Enter");
  ASSERT_NE(std::string::npos, WaitFor("Watching for new race results", 30).find("Watching"));
  // The runs' outcomes come back through their channel: a failure, a race
  // whose track has no table, then a race entered.
  scene.Write("x");
  std::string screen = WaitFor("zel-hisc: new results: \"Illegal function call\".", 30);
  EXPECT_NE(std::string::npos, screen.find("zel-hisc: new results: \"Illegal function call\"."))
      << screen;
  scene.Write(test::CrLf(test::ResultsLines("Lodz Ring", "140.000")));
  screen = WaitFor("on Lodz Ring: no table in the catalogue; not entered.", 30);
  EXPECT_NE(std::string::npos, screen.find("on Lodz Ring: no table in the catalogue; not entered."))
      << screen;
  scene.Write(WatchScene::Race("140.000"));
  EXPECT_EQ(1, scene.RecordsReach(1));
  screen = WaitFor("new results on Circuit de la Cote entered.", 30);
  EXPECT_NE(std::string::npos, screen.find("new results on Circuit de la Cote entered.")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("players on Circuit")) << screen;  // no run's screen
  EXPECT_EQ(std::string::npos, screen.find("Illegal function call in module")) << screen;
  Shell("tmux -L " + socket_ + " send-keys 'jobs; stty -g > " + scene.ModesFile("after") +
        "' Enter");
  screen = WaitFor("Running", 30);
  EXPECT_NE(std::string::npos, screen.find("Running")) << screen;
  EXPECT_EQ(std::string::npos, screen.find("Stopped")) << screen;
  EXPECT_EQ(scene.Modes("before"), scene.Modes("after"));

  // In the foreground, once it has the terminal in its own modes.
  const std::string where = std::filesystem::canonical(scene.sim);
  const std::string tty = Shell("tmux -L " + socket_ + " display -p '#{pane_tty}'");
  Shell("tmux -L " + socket_ + " send-keys 'fg' Enter");
  EXPECT_TRUE(Eventually([&] {
    Process p = WatchProcess(where);
    return p.group != 0 && p.group == p.foreground &&
           Shell("stty -g < " + tty) != scene.Modes("before");
  }));
  Shell("tmux -L " + socket_ + " send-keys q");
  EXPECT_TRUE(Eventually([&] { return ToolPid(where).empty(); }));
  Shell("tmux -L " + socket_ + " send-keys 'echo EXIT=$?; jobs; stty -g > " +
        scene.ModesFile("end") + "' Enter");
  screen = WaitFor("EXIT=", 30);
  EXPECT_NE(std::string::npos, screen.find("EXIT=0")) << screen;
  EXPECT_EQ(scene.Modes("before"), scene.Modes("end"));
}

// A watch ends only for a reason: its directory removed, with status 1 and
// the reason; huge results neither end it nor grow it.
TEST_F(TerminalTest, WatchEndsOnlyForAReason) {
  {
    SCOPED_TRACE("its directory removed");
    WatchScene scene;
    StartWatch(socket_, scene);
    ASSERT_NE(std::string::npos, WaitFor("Watching for new race results", 30).find("Watching"));
    std::filesystem::remove_all(scene.sim);
    std::string screen = WaitFor("EXIT=", 30);
    EXPECT_NE(std::string::npos,
              screen.find("the directory watched was removed; the watch ends\nEXIT=1"))
        << screen;
    EndServer();
  }
  // A sparse file of 600 MB under 400 MB of address space: it is read in
  // blocks, by the watch and by the run it makes. The sanitizers' runtime
  // cannot start in 400 MB of address space.
  if (!test::kSanitized) {
    SCOPED_TRACE("huge results");
    WatchScene scene;
    StartWatch(socket_, scene, "ulimit -v 400000 &&");
    ASSERT_NE(std::string::npos, WaitFor("Watching for new race results", 30).find("Watching"));
    std::ofstream(scene.sim + "/results.new", std::ios::binary) << WatchScene::Race("140.000");
    std::filesystem::resize_file(scene.sim + "/results.new", 600u << 20);
    std::filesystem::rename(scene.sim + "/results.new", scene.results);
    EXPECT_EQ(1, scene.RecordsReach(1, 120));
    EXPECT_EQ(1u, scene.Runs());
    Shell("tmux -L " + socket_ + " send-keys q");
    std::string screen = WaitFor("EXIT=", 30);
    EXPECT_NE(std::string::npos, screen.find("EXIT=0")) << screen;
    EndServer();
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
      // The modes after, once their line is whole.
      Eventually([&] { return dir.Exists("after") && dir.Read("after").ends_with("\n"); });
      EXPECT_EQ(dir.Read("before"), dir.Read("after"));
      EXPECT_NE("", dir.Read("before"));
      EndServer();
    }
  }
}

}  // namespace
}  // namespace zh
