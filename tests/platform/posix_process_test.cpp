// The POSIX process's own doors: the current directory, and standard
// output and error, each failure told in the system's words.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

std::string Cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

TEST(PosixProcessTest, ChangeDirectoryEntersOrTellsWhyNot) {
  test::TempDir dir;
  ::mkdir(dir.Abs("in").c_str(), 0755);
  const std::string before = Cwd();
  std::string reason;
  EXPECT_EQ(OsResult::NotFound, ChangeDirectory(dir.Abs("missing"), reason));
  EXPECT_EQ(std::strerror(ENOENT), reason);
  EXPECT_EQ(before, Cwd());
  ASSERT_EQ(OsResult::Ok, ChangeDirectory(dir.Abs("in"), reason));
  EXPECT_EQ(dir.Abs("in"), Cwd());
  ASSERT_EQ(OsResult::Ok, ChangeDirectory(before, reason));
}

// A full device refuses standard output; the words are those of the system.
TEST(PosixProcessTest, AFullStandardOutputIsToldInTheSystemsWords) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int kept = ::dup(STDOUT_FILENO);
  ::dup2(full, STDOUT_FILENO);
  std::string reason;
  OsResult written = WriteStandardOutput("lost\n", reason);
  ::dup2(kept, STDOUT_FILENO);
  ::close(kept);
  ::close(full);
  EXPECT_EQ(OsResult::DiskFull, written);
  EXPECT_EQ(std::strerror(ENOSPC), reason);
}

}  // namespace
}  // namespace zh
