#ifndef SRC_RUN_PROGRAM_H_
#define SRC_RUN_PROGRAM_H_

#include "log/race_log.h"
#include "race/race_summary.h"
#include "race/results_print.h"
#include "services/command.h"
#include "services/console.h"
#include "services/files.h"
#include "platform/platform.h"

namespace zh {

// The run's state: the services and the program-wide variables, which start
// empty or at 0. main owns it; the stages receive what they read and set.
struct Program {
  Program(FileSystem& fs_in, Interpreter& interpreter, Terminal& terminal_in)
      : fs(fs_in),
        terminal(terminal_in),
        files(fs_in),
        console(terminal_in),
        commands(interpreter, fs_in, console),
        stdin_redirected(!terminal_in.StdinIsConsole()),
        stdout_redirected(!terminal_in.StdoutIsConsole()) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  FileSystem& fs;
  Terminal& terminal;
  Files files;
  Console console;
  CommandRunner commands;
  // Decided once, when the run starts.
  const bool stdin_redirected;
  const bool stdout_redirected;

  Integer TopCount = 0;
  RaceSummary summary;
  Text NewRecord;
  Text CarriedRecord;
  Text ScoreTablePath;
  Integer Placement = 0;
  bool Highlighted = false;
  // The race's track has no table in the catalogue: nothing was entered.
  bool NoTable = false;
  // A watch started the run: it is told which results the run read
  // (results_known, once they stayed the same while they were read).
  bool for_watch = false;
  bool results_known = false;
  ResultsPrint results_read;
  // The run records its race in the directory's log, once the player has
  // started one (main sets it; a test of the stages leaves it off).
  bool log = false;
  Text TrackTitle;
  LogOutcome logged;
};

}  // namespace zh

#endif  // SRC_RUN_PROGRAM_H_
