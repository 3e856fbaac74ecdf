#ifndef TESTS_SUPPORT_RUN_TOOL_H_
#define TESTS_SUPPORT_RUN_TOOL_H_

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace zh::test {

// Whether the tool and the tests are built with the sanitizers, whose
// runtime needs descriptors (for its own checks, and to load the shared
// libraries of that build) and a vast address space of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct ToolRun {
  int status = -1;     // exit status, -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output, redirected to a file
  std::string error;   // standard error, redirected to a file
};

struct ToolOptions {
  std::vector<std::string> environment;  // "NAME=value"; COMSPEC is never inherited
  long file_size_limit = -1;             // bytes, as a full disk; -1 for none
  bool as_nobody = false;                // run as an unprivileged user
  // A program and its arguments that start the tool (such as a tracer); the
  // tool's path follows them. The program is named by its full path.
  std::vector<std::string> wrapper;
  std::vector<std::string> arguments;  // after the program name
  long stack_limit = -1;               // bytes, as `ulimit -s`; -1 for the inherited one
  long open_files_limit = -1;          // descriptors, as `ulimit -n`; -1 for the inherited one
  long address_space_limit = -1;       // bytes, as `ulimit -v`; -1 for the inherited one
  bool one_processor = false;          // run on one processor only (Linux), as `taskset -c`
  // When set, the tool is killed if it has not ended after this long.
  int timeout_seconds = 0;
  // When set, called once the tool has started, with a call that reads what
  // it has written to standard output so far; the tool is ended (status -1)
  // if it is still running when this returns. Taken on Windows, whose tests
  // have no terminal to drive a running tool through.
  std::function<void(const std::function<std::string()>& output)> while_running;
};

// Runs the built tool in directory, standard input from /dev/null, standard
// output to a file.
ToolRun RunTool(const std::string& directory, const ToolOptions& options);
ToolRun RunTool(const std::string& directory, const std::vector<std::string>& environment = {});

#ifdef _WIN32
// A path of the build (a Unix path under wine, "/" shown as Z:) as Windows
// names it.
std::string WindowsPath(const std::string& path);
#endif

// The message of the failure report that ends output ("Disk full"), or
// "<no report>" when the run ended without one.
inline std::string ReportMessage(const std::string& output) {
  std::smatch m;
  std::regex line("\r\n([^\r\n]*) in module ZEL-HIS2 at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  return std::regex_search(output, m, line) ? m[1].str() : "<no report>";
}

}  // namespace zh::test

#endif  // TESTS_SUPPORT_RUN_TOOL_H_
