#ifndef SRC_RUN_PROGRAM_H_
#define SRC_RUN_PROGRAM_H_

#include "race/race_summary.h"
#include "services/command.h"
#include "services/console.h"
#include "services/files.h"
#include "platform/platform.h"

namespace zh {

// The run's state: the services and the program-wide variables, which start
// empty or at 0. main owns it; the stages receive what they read and set.
struct Program {
  Program(FileSystem& fs, Interpreter& interpreter, Terminal& terminal_in)
      : terminal(terminal_in),
        files(fs),
        console(terminal_in),
        commands(interpreter, fs, console),
        stdin_redirected(!terminal_in.StdinIsConsole()),
        stdout_redirected(!terminal_in.StdoutIsConsole()) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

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
};

}  // namespace zh

#endif  // SRC_RUN_PROGRAM_H_
