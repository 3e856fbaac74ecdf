#ifndef TESTS_SUPPORT_RUN_TOOL_H_
#define TESTS_SUPPORT_RUN_TOOL_H_

#include <string>
#include <vector>

namespace zh::test {

struct ToolRun {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output, redirected to a file
};

// Runs the built tool in directory, standard input from /dev/null, standard
// output to a file, with the environment given as "NAME=value" entries
// (COMSPEC is never inherited).
ToolRun RunTool(const std::string& directory,
                const std::vector<std::string>& environment = {});

}  // namespace zh::test

#endif  // TESTS_SUPPORT_RUN_TOOL_H_
