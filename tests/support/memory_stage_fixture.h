#ifndef TESTS_SUPPORT_MEMORY_STAGE_FIXTURE_H_
#define TESTS_SUPPORT_MEMORY_STAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/command.h"
#include "services/files.h"
#include "support/fake_terminal.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace zh::test {

// An interpreter with a test's environment that starts nothing: it records
// what it was asked to start and does the test's action in its place.
class ScriptedInterpreter : public Interpreter {
 public:
  std::vector<std::string> Environment() override { return environment; }
  OsResult Run(const std::string& program, const std::vector<std::string>& args) override {
    programs.push_back(program);
    arguments = args;
    if (action) action();
    return OsResult::Ok;
  }
  std::vector<std::string> environment;
  std::function<void()> action;
  std::vector<std::string> programs;
  std::vector<std::string> arguments;
};

// The services of a run on a simulation directory held in memory, with the
// faulty wrapper on top and plain (redirected) console output: for the
// stages' rules, where the disk plays no part.
class MemoryStageTest : public ::testing::Test {
 protected:
  MemoryStageTest()
      : fs_(disk_), files_(fs_), console_(terminal_), commands_(interpreter_, fs_, console_) {}

  // The interpreter named by COMSPEC writes exactly these bytes as its
  // listing, under the name the command spells ("TempTrak.Dat").
  void GivenListing(const std::string& bytes) {
    interpreter_.environment = {"COMSPEC=C:\\COMMAND.COM"};
    interpreter_.action = [this, bytes] { disk_.Write("TempTrak.Dat", bytes); };
  }

  MemoryFileSystem disk_;
  FaultyFileSystem fs_;
  Files files_;
  FakeTerminal terminal_;
  Console console_;
  ScriptedInterpreter interpreter_;
  CommandRunner commands_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_MEMORY_STAGE_FIXTURE_H_
