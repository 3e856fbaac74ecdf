#ifndef SRC_SERVICES_COMMAND_H_
#define SRC_SERVICES_COMMAND_H_

#include "platform/platform.h"
#include "services/console.h"
#include "services/text.h"

namespace zh {

// Runs one command through the command interpreter and waits for it.
class CommandRunner {
 public:
  CommandRunner(Interpreter& interpreter, FileSystem& fs, Console& console)
      : interpreter_(interpreter), fs_(fs), console_(console) {}

  // The interpreter is the program of the first environment entry beginning
  // with "COMSPEC=", started with "/C" and the command; without one, the
  // built-in interpreter. Raises 5 for a command over 124 characters (and
  // runs nothing), 7 when the program cannot start for lack of memory and 5
  // when it cannot start otherwise. What the command did is not examined.
  // The built-in interpreter raises 67 or 7 when its walk runs out of
  // descriptors or memory.
  void RunCommand(const Text& command, Site where = Site::Here());

 private:
  Interpreter& interpreter_;
  FileSystem& fs_;
  Console& console_;
};

}  // namespace zh

#endif  // SRC_SERVICES_COMMAND_H_
