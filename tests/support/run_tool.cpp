/*
 * Runs the tool under test in a child process and returns its exit status or signal and what it
 * printed. The child enters the directory, sends its output to files beside it, takes on the
 * limits, processor and user asked for, then calls execve. The parent waits, then reads and
 * deletes those files. It opens them from its own working directory, so the directory must be
 * given as an absolute path.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace zh::test {

ToolRun RunTool(const std::string& directory, const std::vector<std::string>& environment) {
  ToolOptions options;
  options.environment = environment;
  return RunTool(directory, options);
}

namespace {

// The tool as an unprivileged user can run it, wherever the build tree is.
std::string ToolForNobody() {
  static const std::string path = [] {
    std::string copy = "/tmp/zh-tool-" + std::to_string(::getpid());
    std::filesystem::copy_file(TOOL_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    std::atexit([] { ::unlink(("/tmp/zh-tool-" + std::to_string(::getpid())).c_str()); });
    return copy;
  }();
  return path;
}

}  // namespace

ToolRun RunTool(const std::string& directory, const ToolOptions& options) {
  std::string out_path = directory + ".stdout";
  std::string err_path = directory + ".stderr";
  // Resolved before the fork, so the test process itself makes the one copy and removes it at
  // exit.
  const std::string tool = options.as_nobody ? ToolForNobody() : TOOL_PATH;
  ToolRun run;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    for (auto [resource, value] : {std::pair{RLIMIT_FSIZE, options.file_size_limit},
                                   std::pair{RLIMIT_STACK, options.stack_limit},
                                   std::pair{RLIMIT_NOFILE, options.open_files_limit},
                                   std::pair{RLIMIT_AS, options.address_space_limit}}) {
      // Sets soft and hard limit alike; a negative value leaves the inherited limit.
      struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (value >= 0 && ::setrlimit(resource, &limit) != 0) ::_exit(125);
    }
#ifdef __linux__
    if (options.one_processor) {
      cpu_set_t set;
      if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(125);
      // The first processor this process may use, which need not be 0: from 2 and 3 it takes 2.
      int first = 0;
      while (!CPU_ISSET(first, &set)) ++first;
      CPU_ZERO(&set);
      CPU_SET(first, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(125);
    }
#endif
    // Groups go before the user id, since setuid gives up the right to change them.
    if (options.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    std::vector<std::string> env = options.environment;
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    // Pointers are taken only after the last push_back, which could move the strings.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.wrapper;
    args.push_back(tool);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  for (int waited = 0; ::waitpid(pid, &status, options.timeout_seconds > 0 ? WNOHANG : 0) == 0;
       ++waited) {
    // A round sleeps 10 ms, so a 5-second timeout kills at round 500, and the loop goes on until
    // the child is reaped. Without a timeout waitpid blocks instead.
    if (waited == options.timeout_seconds * 100) ::kill(pid, SIGKILL);
    ::usleep(10 * 1000);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  auto slurp = [](const std::string& path) {
    // A child that ended before opening its files leaves none, which reads as empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    ::unlink(path.c_str());
    return s.str();
  };
  run.output = slurp(out_path);
  run.error = slurp(err_path);
  return run;
}

}  // namespace zh::test
