// The built tool stopped or failed at each of its writes in turn, under
// strace: killed there, or the write refused with an I/O error or a full
// disk. Whenever that happens, the score table is the finished one, or it
// keeps every record it held before (one may stand twice, none may be
// missing) and holds nothing but the old records and the new one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/run_outcome.h"
#include "race/results_print.h"
#include "support/old_records.h"
#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using test::kRecordLength;
using test::OldRecord;
using test::Records;
using test::Speed;
using test::RunTool;
using test::ToolOptions;
using test::ToolRun;

const char kTable[] = "TRACKS/LAGUNA.HSC";

std::string Report(const std::string& output) { return test::ReportMessage(output); }

std::string Shown(const std::string& record) {
  return "\"" + record.substr(0, record.find_last_not_of(' ') + 1) + "\"";
}

// What is wrong with a table that an interrupted update left, measured
// against the table before the run and the one the finished update leaves;
// "" when nothing is. The file must be the finished table, or hold every
// old record (one may stand twice) and nothing but them and the new one.
std::string Damage(const std::string& interrupted, const std::string& finished,
                   const std::vector<std::string>& old) {
  if (interrupted == finished) return "";
  if (interrupted.size() % kRecordLength != 0)
    return "a length of " + std::to_string(interrupted.size()) + " bytes";
  std::map<std::string, int> had, left;
  for (const std::string& r : old) ++had[r];
  for (const std::string& r : Records(interrupted)) ++left[r];
  std::string fresh;  // the new record, when the finished update placed it
  for (const std::string& r : Records(finished)) {
    if (had.count(r) == 0) fresh = r;
  }
  for (const auto& [r, count] : had) {
    if (left[r] < count) return "lost " + Shown(r);
  }
  for (const auto& [r, count] : left) {
    if (had.count(r) == 0 && r != fresh) return "a record from nowhere: " + Shown(r);
  }
  return "";
}

struct Fault {
  const char* name;
  const char* inject;     // strace's injection for pwrite64
  const char* report;     // the message of the report, none for a signal
  int signal = 0;         // the signal that ends the run
  bool deferred = false;  // the run finishes what it changes before it ends
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class CrashTest : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    strace_ = test::FindProgram("strace");
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed";
  }

  // A simulation whose race is on "Laguna Ridge", the table holding records
  // old, and the race's best lap at speed.
  static void GivenSimulation(const test::TempDir& dir, const std::vector<std::string>& old,
                              const std::string& speed) {
    dir.Write("results.txt", test::CrLf(test::ResultsLines("Laguna Ridge", speed)));
    dir.Write("TRACKS/LAGUNA.TXT", "FNAME Laguna Ridge\r\n");
    std::string table;
    for (const std::string& r : old) table += r;
    if (!old.empty()) dir.Write(kTable, table);
  }

  ToolRun Traced(const test::TempDir& dir, const std::vector<std::string>& strace_options) {
    ToolOptions options;
    options.wrapper = {strace_, "-f", "-qq"};
    options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
    // LeakSanitizer cannot stop the world of a traced process.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    return RunTool(dir.path(), options);
  }

  // A run without a fault, counting its calls of call.
  ToolRun Counted(const test::TempDir& dir, const std::string& call, int& writes) {
    test::TempDir trace;
    ToolRun run = Traced(dir, {"-o", trace.Abs("trace"), "-e", "trace=" + call});
    std::ifstream in(trace.Abs("trace"));
    writes = 0;
    for (std::string line; std::getline(in, line);) writes += line.find(call + "(") != line.npos;
    return run;
  }

  ToolRun Faulted(const test::TempDir& dir, const std::string& call, const Fault& fault, int n) {
    return Traced(dir, {"-o", "/dev/null", "-e", "trace=" + call + ",write", "-e",
                        "inject=" + call + ":" + fault.inject + ":when=" + std::to_string(n)});
  }

  std::string strace_;
};

// Tables of 0, 1, 6, 9, 10, 11 and 12 records, the new lap at every place
// and, for a full table, below every place; the fault at the listing's, the
// catalogue's and the new table's write in turn, at every cut of a file's
// length, at every flush and at the new table's taking the old one's place.
TEST_P(CrashTest, NoRecordIsLost) {
  const Fault& fault = GetParam();
  int points = 0, damaged = 0;
  for (int records : {0, 1, 6, 9, 10, 11, 12}) {
    std::vector<std::string> old;
    for (int place = 1; place <= records; ++place) old.push_back(OldRecord(place));
    for (int place = 1; place <= std::min(records + 1, 11); ++place) {
      const std::string speed = Speed(205 - 10 * (place - 1));
      SCOPED_TRACE(std::to_string(records) + " records, new lap " + speed);
      for (const std::string call : {"pwrite64", "ftruncate", "fsync", "renameat"}) {
        test::TempDir reference;
        GivenSimulation(reference, old, speed);
        int writes = 0;
        ToolRun clean = Counted(reference, call, writes);
        ASSERT_EQ(0, clean.status);
        ASSERT_EQ("<no report>", Report(clean.output));
        const std::string finished = reference.Read(kTable);

        for (int n = 1;; ++n) {
          SCOPED_TRACE(std::string(fault.name) + " at " + call + " " + std::to_string(n) +
                       " of " + std::to_string(writes));
          test::TempDir dir;
          GivenSimulation(dir, old, speed);
          ToolRun run = Faulted(dir, call, fault, n);
          if (run.signal == 0 && run.status == 0 && Report(run.output) == "<no report>") {
            if (n > writes) break;
            // Only the listing's cut of the file it has just made, empty,
            // may fail unnoticed; every write is reached and reported.
            EXPECT_EQ("ftruncate", call) << "the run no longer reaches this call";
            EXPECT_EQ(finished, dir.Read(kTable));
            continue;
          }
          ++points;
          if (fault.report == nullptr) {
            EXPECT_EQ(fault.signal, run.signal);
          } else {
            EXPECT_EQ(0, run.status);
            // A refused listing write makes the listing say so and leave no
            // listing, so the run ends for want of one.
            bool listing = run.output.find("Insufficient disk space\r\n") != std::string::npos;
            EXPECT_EQ(listing ? "File not found" : fault.report, Report(run.output));
          }
          std::string damage = Damage(dir.Read(kTable), finished, old);
          // A signal that waits for a safe point leaves the table as it was
          // or as the finished update leaves it, nothing in between, and no
          // listing behind.
          if (fault.deferred && damage.empty() && dir.Exists(kTable) &&
              dir.Read(kTable) != finished && Records(dir.Read(kTable)) != old)
            damage = "an update cut short";
          if (fault.deferred && dir.Exists("TEMPTRAK.DAT")) damage += " and the listing left";
          damaged += !damage.empty();
          EXPECT_EQ("", damage);
          if (n > writes) break;
        }
      }
    }
  }
  std::cout << fault.name << ": " << points << " fault points, " << damaged
            << " of them damaged the table\n";
}

// A run that a watch started tells it, through the channel named in its
// environment, how it ended and whether the table had been written when a
// failure ended it: the watch makes again only a run that changed nothing.
// The table is written anew beside itself and then put in its place: it
// has changed only once that is done, the folder's flush after it failing.
// It tells too which results it read, as the watch takes their print.
TEST_F(CrashTest, ARunTellsItsWatchWhetherTheTableChanged) {
  std::vector<std::string> old;
  for (int place = 1; place <= 10; ++place) old.push_back(OldRecord(place));
  const std::string speed = Speed(165);
  test::TempDir reference;
  GivenSimulation(reference, old, speed);
  int writes = 0;
  ASSERT_EQ(0, Counted(reference, "pwrite64", writes).status);
  static const struct {
    const char* call;
    int at;  // the call that fails, from 1; 0 for none
    const char* error;
    const char* told;
  } cases[] = {
      {"pwrite64", 0, "EIO", "0\n"},
      {"pwrite64", -1, "EIO", "57\n"},  // the new table's write, the last
      {"pwrite64", -1, "ENOSPC", "61\n"},
      {"fsync", 1, "EIO", "57\n"},
      {"renameat", 1, "EIO", "57\n"},
      {"fsync", 2, "EIO", "57 changed\n"},
  };
  for (const auto& c : cases) {
    const int at = c.at < 0 ? writes : c.at;
    SCOPED_TRACE(std::string(c.error) + " at " + c.call + " " + std::to_string(at));
    test::TempDir dir, told;
    GivenSimulation(dir, old, speed);
    ToolOptions options;
    options.wrapper = {"/bin/bash", "-c",
                       "exec 3> >(cat > \"$0\"); ZEL_HISC_OUTCOME_FD=3 \"$@\"; s=$?; "
                       "exec 3>&-; wait $!; exit $s",
                       told.Abs("outcome"), strace_, "-f", "-qq", "-o", "/dev/null",
                       "-e", std::string("trace=") + c.call};
    if (at > 0) {
      options.wrapper.push_back("-e");
      options.wrapper.push_back(std::string("inject=") + c.call + ":error=" + c.error +
                                ":when=" + std::to_string(at));
    }
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    ToolRun run = RunTool(dir.path(), options);
    EXPECT_EQ(0, run.status);
    RunOutcome expected;
    ASSERT_TRUE(ParseOutcome(c.told, expected));
    ResultsPrint read;
    ASSERT_EQ(ResultsLook::Steady, LookAtResults(*NewFileSystem(dir.path()), read));
    expected.results_length = read.length;
    expected.results_hash = read.hash;
    EXPECT_EQ(OutcomeText(expected), told.Read("outcome"));
    // The finished table, or the old one as it was.
    const bool changed = std::string(c.told).find("changed") != std::string::npos;
    std::string before;
    for (const std::string& r : old) before += r;
    EXPECT_EQ(c.at == 0 || changed ? reference.Read(kTable) : before, dir.Read(kTable));
    EXPECT_FALSE(dir.Exists("TRACKS/LAGUNA.HS$"));
  }
}

// The real run makes the table's change in the order that the crash
// states in memory are built from: the new table made afresh beside the
// old one, written, flushed, put in its place, and the folder flushed;
// the old table itself is never written.
TEST_F(CrashTest, TheTableIsWrittenAsideFlushedAndPutInPlace) {
  test::TempDir dir, trace;
  GivenSimulation(dir, {OldRecord(1), OldRecord(2)}, Speed(195));
  ToolRun run = Traced(dir, {"-o", trace.Abs("trace"), "-e",
                             "trace=openat,openat2,pwrite64,fsync,renameat,renameat2,unlinkat"});
  ASSERT_EQ("<no report>", Report(run.output));
  std::ifstream in(trace.Abs("trace"));
  std::vector<std::string> steps;
  std::string aside_fd, folder_fd;
  for (std::string line; std::getline(in, line);) {
    // Lines of a process that has threads begin with its id.
    if (line.find_first_not_of("0123456789") == line.find(' '))
      line.erase(0, line.find_first_not_of(' ', line.find(' ')));
    auto result = [&] { return line.substr(line.rfind("= ") + 2); };
    if (line.find("\"LAGUNA.HS$\"") != line.npos && line.find("O_CREAT|O_EXCL") != line.npos) {
      aside_fd = result();
      steps.push_back("create aside");
    } else if (line.find("\"TRACKS\"") != line.npos && line.find("O_DIRECTORY") != line.npos &&
               line.find("O_PATH") == line.npos) {
      folder_fd = result();
    } else if (!aside_fd.empty() && line.rfind("pwrite64(" + aside_fd + ",", 0) == 0) {
      steps.push_back("write aside");
    } else if (line.rfind("fsync(", 0) == 0) {
      std::string fd = line.substr(6, line.find(')') - 6);
      steps.push_back(fd == aside_fd ? "flush aside" : fd == folder_fd ? "flush folder" : "flush");
    } else if (line.find("rename") == 0 && line.find("\"LAGUNA.HS$\"") != line.npos &&
               line.find("\"LAGUNA.HSC\"") != line.npos) {
      steps.push_back("put in place");
    } else if (line.rfind("pwrite64(", 0) == 0 && line.find("Old 1") != line.npos) {
      steps.push_back("a write in place");
    }
  }
  EXPECT_EQ((std::vector<std::string>{"create aside", "write aside", "flush aside", "put in place",
                                      "flush folder"}),
            steps);
  EXPECT_FALSE(dir.Exists("TRACKS/LAGUNA.HS$"));
}

// A kernel without openat2, or a sandbox that refuses it: the writes still
// stay beneath the directory, through the walk one name at a time.
TEST_F(CrashTest, WithoutOpenat2WritesStayBeneath) {
  for (const char* answer : {"ENOSYS", "EPERM"}) {
    SCOPED_TRACE(answer);
    test::TempDir dir, outside;
    GivenSimulation(dir, {OldRecord(1)}, Speed(100));
    outside.Write("catalogue", "keep");
    ASSERT_EQ(0, ::symlink(outside.Abs("catalogue").c_str(), dir.Abs("ZEL-HISC.D01").c_str()));
    std::vector<std::string> trace = {"-o", "/dev/null",
                                      "-e", "trace=openat2",
                                      "-e", std::string("inject=openat2:error=") + answer};
    ToolRun run = Traced(dir, trace);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Path/File access error", Report(run.output));
    EXPECT_EQ("keep", outside.Read("catalogue"));

    ASSERT_EQ(0, ::unlink(dir.Abs("ZEL-HISC.D01").c_str()));
    run = Traced(dir, trace);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("<no report>", Report(run.output));
    EXPECT_EQ(OldRecord(1) + dir.Read(kTable).substr(75), dir.Read(kTable));
    EXPECT_EQ(150u, dir.Read(kTable).size());
    EXPECT_EQ("C:\\TRACKS\\LAGUNA.TXT=Laguna Ridge\r\n", dir.Read("ZEL-HISC.D01"));
  }
}

// A signal that cuts fsync short (EINTR) is no failure: the flush is made
// again, the run ends normally and the table is the finished update's. The
// table already there and made by the run, the signal at each flush (the
// new table's, its folder's) in turn and at three in a row.
TEST_F(CrashTest, InterruptedFlushIsMadeAgain) {
  for (bool made : {false, true}) {
    test::TempDir reference;
    GivenSimulation(reference,
                    made ? std::vector<std::string>{} : std::vector<std::string>{OldRecord(1)},
                    Speed(150));
    test::TempDir trace;
    ToolRun clean = Traced(reference, {"-o", trace.Abs("trace"), "-e", "trace=fsync,fdatasync"});
    ASSERT_EQ("<no report>", Report(clean.output));
    std::ifstream in(trace.Abs("trace"));
    int flushes = 0;
    for (std::string line; std::getline(in, line);) flushes += line.find("sync(") != line.npos;
    ASSERT_EQ(2, flushes) << "the new table, and its folder";
    std::vector<std::string> whens;
    for (int n = 1; n <= flushes; ++n) whens.push_back(std::to_string(n));
    whens.push_back("1..3");
    for (const std::string& when : whens) {
      SCOPED_TRACE(std::string(made ? "new table" : "table of one record") + ", EINTR at fsync " +
                   when);
      test::TempDir dir;
      GivenSimulation(dir,
                      made ? std::vector<std::string>{} : std::vector<std::string>{OldRecord(1)},
                      Speed(150));
      test::TempDir injected;
      ToolRun run = Traced(dir, {"-o", injected.Abs("trace"), "-e", "trace=fsync", "-e",
                                 "inject=fsync:error=EINTR:when=" + when});
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("<no report>", Report(run.output));
      EXPECT_EQ(reference.Read(kTable), dir.Read(kTable));
      std::ifstream calls(injected.Abs("trace"));
      std::string all((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
      EXPECT_NE(std::string::npos, all.find("EINTR")) << "no flush was interrupted";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashTest,
                         ::testing::Values(Fault{"kill", "signal=KILL", nullptr, SIGKILL},
                                           Fault{"EIO", "error=EIO", "Device I/O error"},
                                           Fault{"ENOSPC", "error=ENOSPC", "Disk full"},
                                           Fault{"SIGINT", "signal=INT", nullptr, SIGINT, true},
                                           Fault{"SIGTERM", "signal=TERM", nullptr, SIGTERM, true},
                                           Fault{"SIGHUP", "signal=HUP", nullptr, SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zh
