// The watch beside a real DOS emulator writing the results, as a player in
// an emulator has it: each race the emulator writes gives one record.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/results_file.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

TEST(EmulatorTest, ThreeRacesWrittenByTheEmulatorGiveThreeRecords) {
  const std::string dosbox = test::FindProgram("dosbox");
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  test::TempDir dir;
  const std::string sim = dir.Abs("sim");
  std::filesystem::copy(SOURCE_DIR "/examples/sim", sim, std::filesystem::copy_options::recursive);
  std::filesystem::remove(sim + "/results.txt");
  const std::string table = sim + "/TRACKS/COTE.HSC";
  const auto start = std::filesystem::file_size(table);
  dir.Write("list.sh", "#!/bin/sh\necho run >> '" + dir.Abs("runs") +
                           "'\nprintf 'C:\\\\TRACKS\\\\COTE.TXT\\r\\n' > TempTrak.Dat\n");
  dir.Chmod("list.sh", 0755);
  dir.MakeDir("home");

  pid_t watch = ::fork();
  ASSERT_GE(watch, 0);
  if (watch == 0) {
    if (::chdir(sim.c_str()) != 0) ::_exit(127);
    ::setenv("COMSPEC", dir.Abs("list.sh").c_str(), 1);
    std::freopen("/dev/null", "r", stdin);
    std::freopen(dir.Abs("watch.out").c_str(), "w", stdout);
    ::execl(TOOL_PATH, TOOL_PATH, "--watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Each step waits for what it needs, for far longer than it takes.
  test::Eventually([&] {
    return dir.Exists("watch.out") &&
           dir.Read("watch.out").find("Watching for new race results") != std::string::npos;
  });
  ASSERT_NE(std::string::npos, dir.Read("watch.out").find("Watching for new race results"));

  // The emulator copies each race's results over RESULTS.TXT, as the
  // simulation does at the end of a race; its own files go to a home of
  // their own. A minute is far more than it takes (about 0.7 s).
  for (const char* speed : {"140.000", "141.000", "142.000"}) {
    SCOPED_TRACE(speed);
    std::ofstream(sim + "/NEW.TXT", std::ios::binary)
        << test::CrLf(test::ResultsLines("Circuit de la C\x93te", speed));
    const auto before = std::filesystem::file_size(table);
    std::string out =
        test::Shell("cd '" + sim + "' && HOME='" + dir.Abs("home") +
                    "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 '" + dosbox +
                    "' -c 'mount c " + sim +
                    "' -c 'c:' -c 'copy NEW.TXT RESULTS.TXT' -c 'exit' "
                    "</dev/null >/dev/null 2>&1; echo $?");
    ASSERT_EQ("0\n", out);
    test::Eventually([&] { return std::filesystem::file_size(table) != before; });
    EXPECT_EQ(before + 75, std::filesystem::file_size(table));
  }

  // Once the watch has ended, no race gave a second record. (That a race
  // is entered once however it is written is WatchPolicyTest's.)
  ::kill(watch, SIGTERM);
  int status = 0;
  ::waitpid(watch, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(start + 3 * 75, std::filesystem::file_size(table));
  EXPECT_EQ("run\nrun\nrun\n", dir.Read("runs"));
}

}  // namespace
}  // namespace zh
