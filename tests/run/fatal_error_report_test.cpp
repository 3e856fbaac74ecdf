/*
 * Checks the report that ends a run after a fatal error: the message for an error number, the line
 * naming module and address, and the key prompt. The first two tests call the formatting functions
 * directly. The fixture sends a whole report through a fake terminal and a temporary folder, so
 * that the open file and the awaited keys can be checked too.
 */
#include "run/fatal_error_report.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/posix.h"
#include "support/fake_terminal.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

TEST(FatalErrorReportTest, Messages) {
  EXPECT_EQ("Illegal function call", ErrorMessage(5));
  EXPECT_EQ("Path/File access error", ErrorMessage(75));
  EXPECT_EQ("Disk-media error", ErrorMessage(72));
  EXPECT_EQ("Unprintable error", ErrorMessage(1));
  EXPECT_EQ("Unprintable error", ErrorMessage(255));
}

TEST(FatalErrorReportTest, LineAndAddresses) {
  Failure f{kIllegalFunctionCall, Site{"/x/src/race/race_results_reader.cpp", 0x3A}};
  Text line = ReportLine(f);
  const Text head = "\r\nIllegal function call in module ZEL-HIS2 at address ";
  EXPECT_EQ(head, line.substr(0, head.size()));
  // Nine characters of address, as in 1800:0001, then the closing CR LF.
  EXPECT_EQ(head.size() + 9 + 2, line.size());
  EXPECT_EQ("\r\n", line.substr(line.size() - 2));
  Text address = line.substr(head.size(), 9);
  // Index 4 is left out because it holds the colon; digits pass the islower test.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8})
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(address[i])) && !std::islower(address[i]))
        << address;
  EXPECT_EQ(':', address[4]);
  // The second half is the site's line number in four hex digits, so 0x3A gives 003A.
  EXPECT_EQ("003A", address.substr(5));
  // Different call sites, different addresses; the same site, the same one.
  std::set<Text> seen = {FailureAddress(Site{"a/race_results_reader.cpp", 10}),
                         FailureAddress(Site{"a/race_results_reader.cpp", 11}),
                         FailureAddress(Site{"a/track_lookup.cpp", 10}),
                         FailureAddress(Site{"a/files.cpp", 10})};
  // The set merges equal addresses, so a size of four means no two of them collided.
  EXPECT_EQ(4u, seen.size());
  EXPECT_EQ(FailureAddress(Site{"b/files.cpp", 10}), FailureAddress(Site{"a/files.cpp", 10}));
  // The unit is found whichever separator the compiler wrote, and a name
  // without a folder is a unit too.
  const Text unix_like = FailureAddress(Site{"/x/src/services/files.cpp", 10});
  // Without this check the loop below would also pass if every path gave the same 0000.
  EXPECT_NE("0000", unix_like.substr(0, 4));
  for (const char* file : {"C:\\x\\src\\services\\files.cpp", "src\\services/files.cpp", "files.cpp"})
    EXPECT_EQ(unix_like, FailureAddress(Site{file, 10})) << file;
}

class ReportTest : public ::testing::Test {
 protected:
  // Leaves text in an open file, then reports a failure. The key count is copied to keys_ because
  // the terminal ends with this call.
  std::string Report(bool stdout_console, bool stdin_console) {
    test::FakeTerminal terminal(stdout_console, stdin_console);
    auto fs = NewPosixFileSystem(dir_.path());
    auto interpreter = NewPosixInterpreter();
    Program program(*fs, *interpreter, terminal);
    program.files.OpenFile("OUT.TXT", 1, FileMode::ForWriting);
    program.files.WriteText(1, "waiting");
    FatalErrorReport(program, Failure{kFileNotFound, Site{"files.cpp", 1}});
    keys_ = terminal.keys_awaited;
    EXPECT_EQ("waiting", dir_.Read("OUT.TXT"));  // written out before the end
    EXPECT_FALSE(program.files.IsOpen(1));
    std::string out = terminal.output;
    std::size_t report = out.find("\r\nFile not found");
    // If the report is missing, the whole output is returned, so the failed comparison shows it.
    return report == std::string::npos ? out : out.substr(report);
  }
  test::TempDir dir_;
  int keys_ = 0;
};

TEST_F(ReportTest, PromptOnlyAtTheConsole) {
  std::string line = "\r\nFile not found in module ZEL-HIS2 at address 1800:0001\r\n";
  EXPECT_EQ(line + "\r\nHit any key to return to system\r\n", Report(true, true));
  EXPECT_EQ(1, keys_);
  EXPECT_EQ(line, Report(false, true));
  EXPECT_EQ(0, keys_);
  EXPECT_EQ(line, Report(true, false));
  EXPECT_EQ(0, keys_);
}

}  // namespace
}  // namespace zh
