#ifndef TESTS_SUPPORT_FAKE_TERMINAL_H_
#define TESTS_SUPPORT_FAKE_TERMINAL_H_

#include <string>

#include "platform/platform.h"

namespace zh::test {

// A terminal whose console flags, size and UTF-8 are set by the test; it
// collects what is written and counts the keys awaited.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(bool stdout_console = false, bool stdin_console = false)
      : stdout_console_(stdout_console), stdin_console_(stdin_console) {}
  bool StdinIsConsole() override { return stdin_console_; }
  bool StdoutIsConsole() override { return stdout_console_; }
  OsResult WriteStdout(const std::string& bytes) override {
    output += bytes;
    return OsResult::Ok;
  }
  void Size(int& c, int& r) override {
    c = columns;
    r = rows;
  }
  bool Utf8() override { return utf8; }
  void WaitForKey() override { ++keys_awaited; }
  bool ControlSequences() override { return sequences; }
  void EndBySignal(int signal) override { ended_by = signal; }

  std::string output;
  int columns = 80, rows = 25;
  bool utf8 = true;
  int keys_awaited = 0;
  bool sequences = true;
  int ended_by = 0;

 private:
  bool stdout_console_, stdin_console_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAKE_TERMINAL_H_
