/*
 * Hands a command to the program COMSPEC names, or else to the built-in interpreter, whose output
 * goes to the console.
 */
#include "services/command.h"

#include <vector>

#include "services/builtin_interpreter.h"

namespace zh {

void CommandRunner::RunCommand(const Text& command, Site where) {
  if (command.size() > 124) Raise(kIllegalFunctionCall, where);
  static const Text kKey = "COMSPEC=";
  for (const Text& entry : interpreter_.Environment()) {
    // An entry shorter than the key's 8 bytes compares unequal, so substr below stays in range.
    if (entry.compare(0, kKey.size(), kKey) != 0) continue;
    std::vector<Text> arguments;
    // An empty command starts the interpreter with no arguments, not even "/C".
    if (!command.empty()) arguments = {"/C", command};
    OsResult r = interpreter_.Run(entry.substr(kKey.size()), arguments);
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
