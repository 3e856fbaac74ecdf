#include "services/command.h"

#include <vector>

#include "services/builtin_interpreter.h"

namespace zh {

void CommandRunner::RunCommand(const Text& command, Site where) {
  if (command.size() > 124) Raise(kIllegalFunctionCall, where);
  static const Text kKey = "COMSPEC=";
  for (const Text& entry : interpreter_.Environment()) {
    if (entry.compare(0, kKey.size(), kKey) != 0) continue;
    const Text program = entry.substr(kKey.size());
    // The system's interpreter lists names as the system holds them, which
    // a DOS program may not be able to spell or open; the built-in listing
    // names each as a DOS program sees it.
    if (interpreter_.IsSystemInterpreter(program) && IsBuiltInCommand(command)) break;
    std::vector<Text> arguments;
    if (!command.empty()) arguments = {"/C", command};
    OsResult r = interpreter_.Run(program, arguments);
    if (r == OsResult::NoMemory) Raise(kOutOfMemory, where);
    if (r != OsResult::Ok) Raise(kIllegalFunctionCall, where);
    return;
  }
  Text shown = RunBuiltInCommand(fs_, command, where);
  if (!shown.empty()) {
    console_.PrintText(shown);
    console_.EndLine();
  }
}

}  // namespace zh
