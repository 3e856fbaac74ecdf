#ifndef TESTS_SUPPORT_STAGE_FIXTURE_H_
#define TESTS_SUPPORT_STAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix.h"
#include "services/command.h"
#include "services/files.h"
#include "support/fake_terminal.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace zh::test {

// An interpreter with a test's environment that starts programs for real
// and remembers what it started.
class EnvInterpreter : public Interpreter {
 public:
  std::vector<std::string> Environment() override { return environment; }
  OsResult Run(const std::string& program, const std::vector<std::string>& args) override {
    programs.push_back(program);
    arguments = args;
    return real_->Run(program, args);
  }
  bool IsSystemInterpreter(const std::string& program) override {
    return program == system_interpreter;
  }
  std::vector<std::string> environment;
  std::string system_interpreter;  // the program taken for the system's own
  std::vector<std::string> programs;
  std::vector<std::string> arguments;

 private:
  std::unique_ptr<Interpreter> real_ = NewPosixInterpreter();
};

// The services of a run on a temporary simulation directory, with plain
// (redirected) console output.
class StageTest : public ::testing::Test {
 protected:
  StageTest()
      : real_(NewPosixFileSystem(dir_.path())),
        fs_(*real_),
        files_(fs_),
        console_(terminal_),
        commands_(interpreter_, fs_, console_) {}

  // The listing comes from a script that writes exactly these bytes.
  void GivenListing(const std::string& bytes) {
    dir_.Write("listing.bytes", bytes);
    dir_.Write("shell.sh", "#!/bin/sh\ncat '" + dir_.Abs("listing.bytes") + "' > TempTrak.Dat\n");
    dir_.Chmod("shell.sh", 0755);
    interpreter_.environment = {"COMSPEC=" + dir_.Abs("shell.sh")};
  }

  TempDir dir_;
  std::unique_ptr<FileSystem> real_;
  FaultyFileSystem fs_;
  Files files_;
  FakeTerminal terminal_;
  Console console_;
  EnvInterpreter interpreter_;
  CommandRunner commands_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_STAGE_FIXTURE_H_
