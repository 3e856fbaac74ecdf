// Faults a player's machine can throw at a run: full disks, refusals,
// odd trees and garbage. Every run must end with the right report or a
// normal end, exit status 0, and the files as the run left them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <random>
#include <thread>

#include "support/results_file.h"
#include "support/shell.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

namespace fs = std::filesystem;
using test::RunTool;
using test::ToolOptions;

std::string Report(const std::string& output) { return test::ReportMessage(output); }

std::string Record(const std::string& speed, const std::string& driver) {
  std::string r = std::string(7 - speed.size(), ' ') + speed + "  70.000" + driver;
  r.resize(75, ' ');
  return r;
}

class FaultTest : public ::testing::Test {
 protected:
  // A simulation whose race is on "Laguna Ridge".
  void GivenSimulation(const std::string& title_extra = "") {
    dir_.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir_.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge" + title_extra + "\r\n");
  }
  test::TempDir dir_;
};

TEST_F(FaultTest, DiskFillsWhileWritingTheCatalogue) {
  // A title so long that the catalogue outgrows the room the listing left.
  GivenSimulation();
  dir_.Write("TRACKS/LONG.TXT", "FNAME " + std::string(600, 'L') + "\r\n");
  ToolOptions options;
  options.file_size_limit = 300;
  auto run = RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Disk full", Report(run.output));
  EXPECT_EQ(300u, dir_.Read("ZEL-HISC.D01").size());
  EXPECT_FALSE(dir_.Exists("TEMPTRAK.DAT"));
}

TEST_F(FaultTest, DiskFillsWhileTheListingIsWritten) {
  GivenSimulation();
  for (int i = 0; i < 20; ++i) dir_.Write("TRACKS/T" + std::to_string(i) + ".TXT", "FNAME x\r\n");
  ToolOptions options;
  options.file_size_limit = 100;
  auto run = RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status);
  // A listing cut short would drop tracks silently; the run says so instead.
  EXPECT_NE(std::string::npos, run.output.find("Insufficient disk space\r\n"));
  EXPECT_EQ("File not found", Report(run.output));
  EXPECT_FALSE(dir_.Exists("TEMPTRAK.DAT"));
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01"));
}

TEST_F(FaultTest, DiskFillsWhileWritingARecord) {
  GivenSimulation();
  std::string table;
  for (int i = 0; i < 6; ++i) table += Record(std::to_string(200 - i) + ".000", "Old");
  dir_.Write("TRACKS/LAGUNA.HSC", table);
  ToolOptions options;
  options.file_size_limit = 460;
  auto run = RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Disk full", Report(run.output));
  // The new table could not be written beside the old one, which stays as
  // it was, with nothing beside it.
  EXPECT_EQ(table, dir_.Read("TRACKS/LAGUNA.HSC"));
  EXPECT_FALSE(dir_.Exists("TRACKS/LAGUNA.HS$"));
}

TEST_F(FaultTest, ReadOnlyFilesAsTheDosAttributeMakesThem) {
  GivenSimulation();
  dir_.Chmod("results.txt", 0444);  // read, not written: the run goes on
  dir_.Write("TRACKS/LAGUNA.HSC", Record("150.000", "Old"));
  dir_.Chmod("TRACKS/LAGUNA.HSC", 0444);
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Path/File access error", Report(run.output));
  EXPECT_EQ(Record("150.000", "Old"), dir_.Read("TRACKS/LAGUNA.HSC"));
}

class UnprivilegedTest : public FaultTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    dir_.Chmod("", 0755);
    GivenSimulation();
  }
  void OpenUp() {
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
    dir_.Chmod("", 0777);
  }
};

TEST_F(UnprivilegedTest, ReadOnlyDirectory) {
  OpenUp();
  dir_.Chmod("", 0555);
  ToolOptions options;
  options.as_nobody = true;
  auto run = RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("File not found", Report(run.output));  // no listing could be made
  dir_.Chmod("", 0755);
  EXPECT_EQ((std::vector<std::string>{"TRACKS/LAGUNA.TXT", "results.txt"}), dir_.Files());
}

TEST_F(UnprivilegedTest, UnreadableDirectoryIsPassedOver) {
  dir_.Write("private/TRACKS/SECRET.TXT", "FNAME Secret\r\n");
  OpenUp();
  dir_.Chmod("private", 0);
  ToolOptions options;
  options.as_nobody = true;
  auto run = RunTool(dir_.path(), options);
  dir_.Chmod("private", 0755);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
  EXPECT_EQ("C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n", dir_.Read("ZEL-HISC.D01"));
}

TEST_F(UnprivilegedTest, FolderThatCanBeReadButNotEnteredIsPassedOver) {
  // Read permission without search permission: the names can be listed,
  // but nothing in the folder can be opened.
  dir_.Write("a644/TRACKS/SECRET.TXT", "FNAME Secret\r\n");
  dir_.Write("b444/TRACKS/SECRET.TXT", "FNAME Secret\r\n");
  OpenUp();
  dir_.Chmod("a644/TRACKS", 0644);
  dir_.Chmod("b444/TRACKS", 0444);
  ToolOptions options;
  options.as_nobody = true;
  auto run = RunTool(dir_.path(), options);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in")) << Report(run.output);
  EXPECT_EQ("C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n", dir_.Read("ZEL-HISC.D01"));
}

TEST_F(FaultTest, SymbolicLinkLoopAndNamesAboveAscii) {
  GivenSimulation();
  dir_.Write("Pistes \x82t\xe9/TRACKS/C\x93TE.TXT", "FNAME C\x93te\r\n");
  ASSERT_EQ(0, ::symlink("..", dir_.Abs("TRACKS/up").c_str()));
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(
      "C:\\PISTES \x82T\xe9\\TRACKS\\C\x93TE.TXT=C\x93te\r\nC:\\TRACKS\\LAGUNA.TXT=Laguna "
      "Ridge\r\n",
      dir_.Read("ZEL-HISC.D01"));
  EXPECT_TRUE(dir_.Exists("TRACKS/LAGUNA.HSC"));

  auto lines = test::ResultsLines("C\x93te");
  dir_.Write("results.txt", test::CrLf(lines));
  run = RunTool(dir_.path());
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
  EXPECT_TRUE(dir_.Exists("Pistes \x82t\xe9/TRACKS/C\x93TE.HSC"));
}

TEST_F(FaultTest, TablesAreNeverWrittenOutsideTheDirectory) {
  test::TempDir outside;
  outside.Write("pack/TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
  dir_.Write("results.txt", test::CrLf(test::ResultsLines()));
  ASSERT_EQ(0, ::symlink(outside.Abs("pack").c_str(), dir_.Abs("pack").c_str()));
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Path/File access error", Report(run.output));
  EXPECT_EQ("C:\\PACK\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n", dir_.Read("ZEL-HISC.D01"));
  EXPECT_EQ(std::vector<std::string>{"pack/TRACKS/LAGUNA.TXT"}, outside.Files());
}

// An entry that is no ordinary file: a FIFO, a socket, or a device with the
// null device's numbers. False when the system does not let one be made.
enum class Odd { Fifo, Socket, Device };

bool MakeOdd(const std::string& path, Odd kind) {
  switch (kind) {
    case Odd::Fifo:
      return ::mkfifo(path.c_str(), 0666) == 0;
    case Odd::Device:
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Odd::Socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return made;
    }
  }
  return false;
}

bool IsOdd(const std::string& path, Odd kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return kind == Odd::Fifo     ? S_ISFIFO(st.st_mode)
         : kind == Odd::Socket ? S_ISSOCK(st.st_mode)
                               : S_ISCHR(st.st_mode);
}

TEST_F(FaultTest, NoOrdinaryFileWhereTheToolWritesOne) {
  static const struct {
    const char* what;
    const char* rel;
  } files[] = {
      {"table", "TRACKS/LAGUNA.HSC"},
      {"catalogue", "ZEL-HISC.D01"},
      {"listing", "TEMPTRAK.DAT"},
  };
  static const struct {
    const char* what;
    Odd kind;
  } kinds[] = {{"FIFO", Odd::Fifo}, {"socket", Odd::Socket}, {"device", Odd::Device}};
  for (const auto& f : files) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.what) + " as the " + f.what);
      test::TempDir dir;
      dir.Write("results.txt", test::CrLf(test::ResultsLines()));
      dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
      if (!MakeOdd(dir.Abs(f.rel), k.kind)) {
        // A container may refuse device nodes even to root.
        ASSERT_EQ(Odd::Device, k.kind) << "cannot make one";
        continue;
      }
      // A reader on a FIFO would see whatever the run wrote into it.
      int reader = k.kind == Odd::Fifo ? ::open(dir.Abs(f.rel).c_str(), O_RDONLY | O_NONBLOCK) : -1;
      auto run = RunTool(dir.path());
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("Path/File access error", Report(run.output));
      EXPECT_TRUE(IsOdd(dir.Abs(f.rel), k.kind));
      if (reader >= 0) {
        char c;
        EXPECT_GE(0, ::read(reader, &c, 1));
        ::close(reader);
      }
      EXPECT_EQ(std::string(f.what) == "listing", dir.Exists("TEMPTRAK.DAT"));
    }
  }
}

TEST_F(FaultTest, ListingLeftAsALinkIsReplacedNotRead) {
  test::TempDir outside;
  outside.Write("foreign.dat", "C:\\TRACKS\\FOREIGN.TXT\r\n");
  static const struct {
    const char* what;
    std::string target;
  } links[] = {
      {"a file outside", outside.Abs("foreign.dat")},
      {"a track file", "TRACKS/LAGUNA.TXT"},
      {"nothing", "GONE.DAT"},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.what);
    test::TempDir dir;
    dir.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    dir.Write("TRACKS/FOREIGN.TXT", "FNAME Foreign\r\n");
    ASSERT_EQ(0, ::symlink(l.target.c_str(), dir.Abs("TempTrak.Dat").c_str()));
    auto run = RunTool(dir.path());
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in")) << run.output;
    EXPECT_EQ("C:\\TRACKS\\FOREIGN.TXT=Foreign\r\nC:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n",
              dir.Read("ZEL-HISC.D01"));
    EXPECT_EQ("FNAME Laguna Ridge\r\n", dir.Read("TRACKS/LAGUNA.TXT"));
    EXPECT_EQ((std::vector<std::string>{"TRACKS/FOREIGN.TXT", "TRACKS/LAGUNA.HSC",
                                        "TRACKS/LAGUNA.TXT", "ZEL-HISC.D01", "results.txt"}),
              dir.Files());
  }
  EXPECT_EQ("C:\\TRACKS\\FOREIGN.TXT\r\n", outside.Read("foreign.dat"));

  // A shell writes the listing itself: the link is gone before it starts,
  // so it writes a listing of its own, not the file outside.
  GivenSimulation();
  ASSERT_EQ(0, ::symlink(outside.Abs("foreign.dat").c_str(), dir_.Abs("TempTrak.Dat").c_str()));
  dir_.Write("shell.sh", "#!/bin/sh\nprintf 'C:\\\\TRACKS\\\\LAGUNA.TXT\\r\\n' > TempTrak.Dat\n");
  dir_.Chmod("shell.sh", 0755);
  auto run = RunTool(dir_.path(), {"COMSPEC=" + dir_.Abs("shell.sh")});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in")) << run.output;
  EXPECT_EQ("C:\\TRACKS\\FOREIGN.TXT\r\n", outside.Read("foreign.dat"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

TEST_F(FaultTest, FiftyMegabyteResults) {
  auto lines = test::ResultsLines();
  std::string best = lines.back();
  lines.pop_back();
  std::string bytes = test::CrLf(lines);
  std::string filler = std::string(98, 'f') + "\r\n";
  while (bytes.size() < 50u * 1024 * 1024) bytes += filler;
  dir_.Write("results.txt", bytes + best + "\r\n");
  dir_.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
  auto run = RunTool(dir_.path());
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
}

TEST_F(FaultTest, ListingOfAHundredThousandLines) {
  GivenSimulation();
  std::string listing;
  for (int i = 0; i < 100000; ++i) listing += "C:\\CARS\\CAR" + std::to_string(i) + ".TXT\r\n";
  listing += "C:\\TRACKS\\LAGUNA.TXT\r\n";
  dir_.Write("listing.bytes", listing);
  dir_.Write("shell.sh", "#!/bin/sh\ncat listing.bytes > TempTrak.Dat\n");
  dir_.Chmod("shell.sh", 0755);
  auto run = RunTool(dir_.path(), {"COMSPEC=" + dir_.Abs("shell.sh")});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("placed  : 1 in"));
  EXPECT_FALSE(dir_.Exists("TempTrak.Dat"));
}

TEST_F(FaultTest, GarbageInEveryInputFile) {
  std::mt19937 random(1995);
  auto garbage = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    test::TempDir dir;
    std::string results = garbage(4000);
    if (round % 2 == 0) results = test::CrLf(test::ResultsLines()) + garbage(500);
    dir.Write("results.txt", results);
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n" + garbage(300));
    dir.Write("TRACKS/JUNK.TXT", garbage(3000));
    dir.Write("TRACKS/LAGUNA.HSC", garbage(75 * static_cast<std::size_t>(round % 13) + round));
    dir.Write("ZEL-HISC.D01", garbage(200));
    auto run = RunTool(dir.path());
    EXPECT_EQ(0, run.status) << round;
    EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT")) << round;
  }
}

TEST_F(FaultTest, ConcurrentRunsEachAddOneLap) {
  for (int runs : {6, 16}) {
    test::TempDir dir;
    dir.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    std::vector<std::thread> threads;
    std::vector<int> status(static_cast<std::size_t>(runs), -1);
    for (int i = 0; i < runs; ++i) {
      threads.emplace_back([&, i] {
        test::TempDir out;  // each run's standard output apart
        std::string place = out.Abs("run");
        fs::create_directory_symlink(dir.path(), place);
        status[static_cast<std::size_t>(i)] = RunTool(place).status;
      });
    }
    for (auto& t : threads) t.join();
    for (int s : status) EXPECT_EQ(0, s);
    EXPECT_EQ(75u * static_cast<std::size_t>(std::min(runs, 10)),
              dir.Read("TRACKS/LAGUNA.HSC").size())
        << runs << " runs";
    EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT"));
  }
}

// A tree of folders several levels deep, a link inside it, and tables on
// two tracks, for runs short of descriptors or memory.
class ShortOfTest : public FaultTest {
 protected:
  static void GivenTree(const test::TempDir& dir) {
    dir.Write("results.txt", test::CrLf(test::ResultsLines()));
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    dir.Write("TRACKS/LAGUNA.HSC", Record("150.000", "Old"));
    dir.Write("a/b/c/d/e/f/TRACKS/DEEP.TXT", "FNAME Deep Valley\r\n");
    dir.Write("a/b/c/d/e/f/TRACKS/DEEP.HSC", Record("90.000", "Deep"));
    dir.Write("a/b/x/TRACKS/SIDE.TXT", "FNAME Side Road\r\n");
    dir.Write("mods/m1/tracks/one.txt", "FNAME One\r\n");
    dir.Write("mods/m2/tracks/two.txt", "FNAME Two\r\n");
    dir.Write("mods/m2/readme.txt", "notes\r\n");
    ASSERT_EQ(0, ::symlink("a/b", dir.Abs("mods/link").c_str()));
  }

  // What a run left, against a run with all it needs: a normal end has the
  // whole catalogue and the finished table; a report leaves no listing, at
  // most the first lines of the catalogue (a track file that could not be
  // opened ends it there), and the table as it was or finished.
  void Check(const test::TempDir& dir, const test::ToolRun& run) {
    EXPECT_EQ(0, run.status);
    std::string report = Report(run.output);
    EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT"));
    std::string catalogue = dir.Exists("ZEL-HISC.D01") ? dir.Read("ZEL-HISC.D01") : "<none>";
    std::string table = dir.Read("TRACKS/LAGUNA.HSC");
    ++outcomes_[report];
    if (report == "<no report>") {
      EXPECT_EQ(whole_.Read("ZEL-HISC.D01"), catalogue);
      EXPECT_EQ(whole_.Read("TRACKS/LAGUNA.HSC"), table);
      return;
    }
    if (catalogue != "<none>") {
      EXPECT_EQ(0u, whole_.Read("ZEL-HISC.D01").find(catalogue)) << report;
    }
    EXPECT_TRUE(table == Record("150.000", "Old") || table == whole_.Read("TRACKS/LAGUNA.HSC"));
  }

  void SetUp() override {
    GivenTree(whole_);
    test::ToolRun run = RunTool(whole_.path());
    ASSERT_EQ("<no report>", Report(run.output));
    const std::string catalogue = whole_.Read("ZEL-HISC.D01");
    ASSERT_EQ(5, std::count(catalogue.begin(), catalogue.end(), '\n'));
  }

  test::TempDir whole_;
  std::map<std::string, int> outcomes_;  // reports, and how often
};

// Descriptors nearly used up (`ulimit -n`): the walk holds fewer folders,
// and where it cannot see the whole tree the run ends with "Too many files"
// instead of cataloguing part of it. --show, which walks the same way,
// shows every table or none.
TEST_F(ShortOfTest, FewDescriptors) {
  if (test::kSanitized)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (OneCallRefusedAtATime "
                    "refuses the tool's calls instead)";
  ToolOptions show;
  show.arguments = {"--show"};
  test::ToolRun shown = RunTool(whole_.path(), show);
  ASSERT_EQ(0, shown.status);
  ASSERT_NE(std::string::npos, shown.output.find("Deep Valley"));
  for (long limit = 4; limit <= 24; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    test::TempDir dir;
    GivenTree(dir);
    ToolOptions options;
    options.open_files_limit = limit;
    Check(dir, RunTool(dir.path(), options));

    show.open_files_limit = limit;
    test::ToolRun view = RunTool(whole_.path(), show);
    if (view.status == 0) {
      EXPECT_EQ(shown.output, view.output);
    } else {
      EXPECT_EQ(1, view.status);
      EXPECT_EQ("", view.output);
      // The failure report, not a view of part of the tables.
      EXPECT_NE(std::string::npos, view.error.find(" in module ZEL-HIS2 at address "))
          << view.error;
    }
  }
  // Both ends of the table were reached.
  EXPECT_GT(outcomes_["<no report>"], 0);
  EXPECT_GT(outcomes_["Too many files"], 0);
}

// The system refuses one call for want of descriptors or memory, or fails
// it with an I/O error, each call in turn (strace): the walk recovers by
// closing a folder it holds, or the run ends with the report; never a
// normal end with part of the tree.
TEST_F(ShortOfTest, OneCallRefusedAtATime) {
  std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  static const struct {
    const char* call;
    const char* error;
  } faults[] = {{"openat", "EMFILE"}, {"openat", "ENOMEM"}, {"openat", "EIO"},
                {"getdents64", "ENOMEM"}, {"getdents64", "EIO"}};
  for (const auto& fault : faults) {
    test::TempDir count, trace;
    GivenTree(count);
    ToolOptions counted;
    counted.wrapper = {
        strace, "-f", "-qq", "-o", trace.Abs("trace"), "-e", std::string("trace=") + fault.call};
    counted.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    RunTool(count.path(), counted);
    std::string calls = trace.Read("trace");
    int n_calls = static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
    for (int n = 1; n <= n_calls; ++n) {
      SCOPED_TRACE(std::string(fault.call) + " " + fault.error + " at call " + std::to_string(n) +
                   " of " + std::to_string(n_calls));
      test::TempDir dir;
      GivenTree(dir);
      ToolOptions options = counted;
      options.wrapper = {strace,
                         "-f",
                         "-qq",
                         "-o",
                         "/dev/null",
                         "-e",
                         std::string("trace=") + fault.call,
                         "-e",
                         std::string("inject=") + fault.call + ":error=" + fault.error +
                             ":when=" + std::to_string(n)};
      Check(dir, RunTool(dir.path(), options));
    }
  }
  for (const auto& [report, times] : outcomes_) std::cout << times << " x " << report << "\n";
}

// Memory nearly used up (`ulimit -v`) on a tree wide enough that folders
// are read ahead on other threads: each run ends as the walk alone (on one
// processor, with no thread) ends under the same limit, a whole run with
// the whole catalogue, and none by an abort.
TEST(LittleMemoryTest, TheRunEndsAsTheWalkAloneEnds) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs a vast address space";
  test::TempDir dir;
  dir.Write("results.txt", test::CrLf(test::ResultsLines()));
  dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
  for (int i = 0; i < 3000; ++i)
    dir.MakeDir("mods/m" + std::to_string(i % 20) + "/p" + std::to_string(i));
  dir.Write("mods/m19/p2999/TRACKS/LAST.TXT", "FNAME Last Lap\r\n");
  const std::string catalogue =
      "C:\\MODS\\M19\\P2999\\TRACKS\\LAST.TXT=Last Lap\r\n"
      "C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n";
  struct Ended {
    int signal, status;
    std::string report, catalogue;
  };
  auto run = [&](long limit, bool alone) {
    fs::remove(dir.Abs("ZEL-HISC.D01"));
    fs::remove(dir.Abs("TRACKS/LAGUNA.HSC"));
    ToolOptions options;
    options.address_space_limit = limit;
    options.one_processor = alone;
    test::ToolRun ran = RunTool(dir.path(), options);
    EXPECT_FALSE(dir.Exists("TEMPTRAK.DAT"));
    bool catalogued = dir.Exists("ZEL-HISC.D01");
    return Ended{ran.signal, ran.status, Report(ran.output),
                 catalogued ? dir.Read("ZEL-HISC.D01") : "<none>"};
  };
  // Below the memory the program needs to start and set up its services
  // (its code is mapped, its services made, before a run can report
  // anything), the system cannot run it at all: the first limit looked at
  // is the smallest under which a run with nothing to enter ends well, 3
  // MiB or more.
  test::TempDir nothing;
  long lowest = 3;
  for (;; ++lowest) {
    ToolOptions options;
    options.address_space_limit = lowest << 20;
    test::ToolRun ran = RunTool(nothing.path(), options);
    if ((ran.signal == 0 && ran.status == 0) || lowest == 48) break;
  }
  int whole = 0;
  for (long mib = lowest; mib <= 48; ++mib) {
    SCOPED_TRACE("ulimit -v " + std::to_string(mib) + " MiB");
    Ended alone = run(mib << 20, true);
    Ended many = run(mib << 20, false);
    EXPECT_EQ(0, many.signal);
    EXPECT_EQ(0, many.status);
    if (alone.report != "<no report>") continue;
    ++whole;
    EXPECT_EQ(catalogue, alone.catalogue);
    EXPECT_EQ("<no report>", many.report);
    EXPECT_EQ(catalogue, many.catalogue);
  }
  EXPECT_GT(whole, 30);
}

}  // namespace
}  // namespace zh
