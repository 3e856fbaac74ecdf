// Runs of the built tool on trees deeper and longer than a walk by
// recursion, or one descriptor per level, could take.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/folder_chain.h"
#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

// The catalogue's spelling of a path below the directory.
std::string CatalogueLine(const std::string& path, const std::string& title) {
  std::string line = "C:\\" + path;
  for (char& c : line) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return line + "=" + title + "\r\n";
}

// A memory file system where there is one: on a disk, making and removing
// 100,000 folders takes many seconds.
std::string QuickPlace() {
  struct stat st;
  bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
  return shm ? "/dev/shm" : "/tmp";
}

TEST(DeepTreeTest, HundredThousandLevelsWithASmallStackAndFewDescriptors) {
  test::TempDir dir(QuickPlace());
  dir.Write("results.txt", test::CrLf(test::ResultsLines()));
  test::FolderChain chain(dir.path(), 100000, "a");
  chain.Write(2000, "TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
  // Past the path the system opens by name, past a text's length, and at
  // the bottom: left out, where each would end every run.
  chain.Write(2100, "TRACKS/HILL.TXT", "FNAME Hill\r\n");
  chain.Write(17000, "TRACKS/LONG.TXT", "FNAME Long\r\n");
  chain.Write(100000, "TRACKS/BOTTOM.TXT", "FNAME Bottom\r\n");
  test::ToolOptions options;
  options.stack_limit = 1024 * 1024;
  options.open_files_limit = 64;
  auto run = test::RunTool(dir.path(), options);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::string::npos, run.output.find(" in module ")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
  EXPECT_EQ(CatalogueLine(chain.Path(2000, "TRACKS/LAGUNA.TXT"), "Laguna Ridge"),
            dir.Read("ZEL-HISC.D01"));
  EXPECT_TRUE(chain.Exists(2000, "TRACKS/LAGUNA.HSC"));
  EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT"));
}

}  // namespace
}  // namespace zh
