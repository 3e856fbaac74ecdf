#ifndef SRC_RUN_OPTIONS_H_
#define SRC_RUN_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace zh {

// What the command line asks for. No argument at all is the run.
enum class Mode { Run, Help, Version, UsageError, Show, Watch, Serve, Log, League };
enum class ShowForm { Screen, Html, Json };

struct Options {
  Mode mode = Mode::Run;
  ShowForm form = ShowForm::Screen;
  std::optional<std::string> track;      // --show TRACK
  bool history = false;                  // --show --history: the race log's races
  bool log_start = false;                // --log start (Mode::Log), else stop
  // --serve [[ADDR]:PORT], alone (Mode::Serve) or with --watch (Mode::Watch)
  bool serve = false;
  std::string host = "127.0.0.1";
  int port = 8437;
  std::vector<std::string> directories;  // each -C DIR, applied in turn
  // --league: with --show or --serve, the joined league's board; alone
  // (Mode::League), the action (setup, add-member, join, leave, publish)
  // and its operands.
  bool league = false;
  std::string league_action;
  std::vector<std::string> league_operands;
  std::string error;                     // the usage error's first line
};

// Reads the arguments that follow the program's name, in the manner of GNU
// tools: options anywhere, "--" ends them, long options by any unambiguous
// prefix, "/?" is help. Help and version win when they come before an
// error. Touches nothing.
Options ReadOptions(const std::vector<std::string>& arguments);

// The short usage for --help, and the version line.
std::string UsageText();
std::string VersionText();

// Handles the command line of a run started with arguments: help, version
// and usage errors, the moves of -C, and the companion modes. Gives the exit
// status, or nothing when what remains is the run itself (arguments that
// were only -C), in the directory now current.
std::optional<int> CompanionMain(const std::vector<std::string>& arguments);

}  // namespace zh

#endif  // SRC_RUN_OPTIONS_H_
