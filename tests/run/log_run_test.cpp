// The built tool with the race log started: the table is written first and
// exactly as without the log, whatever the log does, and a race the log
// could not take is logged by the next run, once.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "log/log_store.h"
#include "support/run_tool.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

constexpr char kLog[] = "ZEL-HISC.DB";
constexpr char kTable[] = "TRACKS/COTE.HSC";

void CopyExample(const test::TempDir& dir) {
  std::filesystem::copy(SOURCE_DIR "/examples/sim", dir.path(),
                        std::filesystem::copy_options::recursive);
}

// The races the log holds, read by another connection.
int Races(const test::TempDir& dir) {
  sqlite3* db = nullptr;
  int count = -1;
  // Locked as the tool locks it, so that no -shm file is left beside it.
  if (sqlite3_open(dir.Abs(kLog).c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT count(*) FROM race",
        [](void* n, int, char** values, char**) {
          *static_cast<int*>(n) = std::stoi(values[0]);
          return 0;
        },
        &count, nullptr);
  }
  sqlite3_close(db);
  return count;
}

// Another program holds the log for writing while it lives.
class HeldLog {
 public:
  explicit HeldLog(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  ~HeldLog() { sqlite3_close(db_); }

 private:
  sqlite3* db_ = nullptr;
};

class LogRunTest : public ::testing::Test {
 protected:
  LogRunTest() {
    CopyExample(plain_);
    CopyExample(dir_);
    test::ToolOptions start;
    start.arguments = {"--log", "start"};
    EXPECT_EQ(0, test::RunTool(dir_.path(), start).status);
    taken_in_ = Races(dir_);
    // The same race without a log: what the screen and the table must be.
    plain_run_ = test::RunTool(plain_.path());
  }

  test::TempDir plain_, dir_;
  test::ToolRun plain_run_;
  int taken_in_ = 0;
};

TEST_F(LogRunTest, TheRaceIsLoggedOnceAfterTheSameTable) {
  EXPECT_EQ(6, taken_in_);  // the laps the example's tables hold
  test::ToolRun run = test::RunTool(dir_.path());
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_EQ(plain_run_.output, run.output);
  EXPECT_EQ(plain_.Read(kTable), dir_.Read(kTable));
  EXPECT_EQ(taken_in_ + 1, Races(dir_));
  // Beside the log, in the directory, at most its write-ahead log (which
  // the test's own reading may have put into the log).
  std::vector<std::string> files = plain_.Files(), logged = dir_.Files();
  files.push_back("ZEL-HISC.DB");
  std::erase(logged, "ZEL-HISC.DB-wal");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, logged);
  // The same results again, through -C from elsewhere: no second race.
  test::TempDir elsewhere;
  test::ToolOptions moved;
  moved.arguments = {"-C", dir_.path()};
  EXPECT_EQ(0, test::RunTool(elsewhere.path(), moved).status);
  EXPECT_EQ(taken_in_ + 1, Races(dir_));
  EXPECT_EQ(std::vector<std::string>{}, elsewhere.Files());
}

TEST_F(LogRunTest, ALogThatCannotTakeTheRaceCostsNoLap) {
  const struct {
    const char* what;
    std::function<void(test::TempDir&)> spoil;
    bool as_nobody;
    long file_size_limit;
    const char* reason;  // "" for any
  } cases[] = {
      {"held by another program", nullptr, false, -1, "the log is in use by another program"},
      // Another user's log that this one may not write, in a directory
      // that user lets everyone write.
      {"read-only",
       [](test::TempDir& d) {
         std::filesystem::permissions(d.path(), std::filesystem::perms::all);
         for (const auto& e : std::filesystem::recursive_directory_iterator(d.path()))
           std::filesystem::permissions(e.path(), std::filesystem::perms::all);
         std::filesystem::permissions(d.Abs(kLog), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
       },
       true, -1, "the log is read-only"},
      {"on a disk that takes no more of it", nullptr, false, 4096, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    CopyExample(dir);
    test::ToolOptions start;
    start.arguments = {"--log", "start"};
    ASSERT_EQ(0, test::RunTool(dir.path(), start).status);
    if (c.spoil) c.spoil(dir);
    test::ToolRun run;
    {
      std::unique_ptr<HeldLog> held;
      if (!c.spoil && c.file_size_limit < 0) held = std::make_unique<HeldLog>(dir.Abs(kLog));
      test::ToolOptions options;
      options.as_nobody = c.as_nobody;
      options.file_size_limit = c.file_size_limit;
      options.timeout_seconds = 120;
      run = test::RunTool(dir.path(), options);
    }
    EXPECT_EQ(0, run.status) << run.error;
    EXPECT_EQ(plain_.Read(kTable), dir.Read(kTable));
    ASSERT_GT(run.output.size(), plain_run_.output.size());
    EXPECT_EQ(plain_run_.output, run.output.substr(0, plain_run_.output.size()));
    const std::string line = run.output.substr(plain_run_.output.size());
    const std::string said = "The race could not be logged: ";
    EXPECT_EQ(said, line.substr(0, said.size()));
    EXPECT_NE(std::string::npos, line.find(c.reason)) << line;
    EXPECT_EQ("; the next run logs it.\r\n", line.substr(line.size() - 25)) << line;
    EXPECT_EQ(taken_in_, Races(dir));

    // The next run that can (on the same results, so one race in all).
    std::filesystem::permissions(dir.Abs(kLog), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    run = test::RunTool(dir.path());
    EXPECT_EQ(0, run.status) << run.error;
    EXPECT_NE(std::string::npos,
              run.output.find("The race is logged, with 1 race that earlier runs could not log."))
        << run.output;
    EXPECT_EQ(taken_in_ + 1, Races(dir));
    EXPECT_FALSE(dir.Exists("ZEL-HISC.PND"));
  }
}

// Whether the log opens whole, by SQLite's own check.
bool Whole(const test::TempDir& dir) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open(dir.Abs(kLog).c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* r, int, char** values, char**) {
          *static_cast<std::string*>(r) += values[0];
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result == "ok";
}

// The calls strace -c counted, by name: "% time seconds usecs/call calls
// [errors] syscall", a line each.
std::map<std::string, int> CallCounts(const std::string& table) {
  std::map<std::string, int> calls;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[0][0])) && w.back() != "total")
      calls[w.back()] = std::stoi(w[3]);
  }
  return calls;
}

// Races added to the log in dir until one more would make its commit
// empty the WAL into the log: the log as it stood before that race is
// left in dir, so that the next run's commit is the one that does. The
// races it left added.
int FillTheWal(const test::TempDir& dir) {
  const std::string wal = kLog + std::string("-wal");
  for (std::uint64_t n = 1;; ++n) {
    const std::string log = dir.Read(kLog), kept_wal = dir.Read(wal);
    LoggedRace r;
    r.track = "Filler";
    r.table_path = "C:\\TRACKS\\FILLER.hsc";
    r.driver = "Filler";
    r.lap_ms = 70000;
    r.print_length = 1;
    r.print_hash = n;
    LogFailure failure;
    int added = 0;
    {
      std::unique_ptr<LogStore> store = OpenLogStore(dir.Abs(kLog), false, 0, failure);
      EXPECT_TRUE(store) << failure.reason;
      if (!store || store->Add({r}, added)) return -1;
    }
    // Only a checkpoint writes to the log itself.
    if (dir.Read(kLog) != log) {
      dir.Write(kLog, log);
      dir.Write(wal, kept_wal);
      return static_cast<int>(n) - 1;
    }
  }
}

// The run stopped at each write, flush and cut of the log in turn, under
// strace: killed there, or the call refused; from the log as a start left
// it, and from one whose WAL this run's commit empties into the log. The
// table is the finished one; the log opens whole and holds the races it
// held, and perhaps this one; the next run leaves the race in it once.
TEST_F(LogRunTest, ARunStoppedAtAnyWriteOfTheLogCostsNothing) {
  const std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const std::string finished = plain_.Read(kTable);
  // A run in dir under strace, tracing the writes, flushes and cuts of
  // the log and its WAL alone, with the words given.
  auto traced = [&](const test::TempDir& dir, const std::vector<std::string>& words) {
    test::ToolOptions options;
    options.wrapper = {strace,
                       "-f",
                       "-qq",
                       "-P",
                       dir.Abs(kLog),
                       "-P",
                       dir.Abs(kLog + std::string("-wal")),
                       "-e",
                       "trace=pwrite64,fdatasync,fsync,ftruncate"};
    options.wrapper.insert(options.wrapper.end(), words.begin(), words.end());
    options.timeout_seconds = 120;
    // LeakSanitizer cannot run under a tracer.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    return test::RunTool(dir.path(), options);
  };
  const auto copied = [](const test::TempDir& from, const test::TempDir& to) {
    std::filesystem::copy(from.path(), to.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  };
  // The states each run starts from, kept aside: as started, the WAL
  // full, and emptied by a run before (its old pages left behind a
  // header that is not one), with results of a race of their own.
  test::TempDir started, full, emptied;
  copied(dir_, started);
  copied(dir_, full);
  ASSERT_GT(FillTheWal(full), 0);
  copied(full, emptied);
  ASSERT_EQ(0, test::RunTool(emptied.path()).status);
  emptied.Write(kTable, full.Read(kTable));
  emptied.Write("results.txt", emptied.Read("results.txt") + " ");
  for (const test::TempDir* kept : {&started, &full, &emptied}) {
    const bool checkpoint = kept == &full;
    SCOPED_TRACE(checkpoint         ? "the commit empties the WAL"
                 : kept == &emptied ? "after"
                                    : "as started");
    int held = 0;
    {
      // Read from a copy: a reader of the log empties the WAL at its close.
      test::TempDir copy;
      copied(*kept, copy);
      held = Races(copy);
    }
    // The calls to stop at, counted in a run made whole: strace counts
    // each call on its own.
    std::map<std::string, int> calls;
    {
      test::TempDir count;
      copied(*kept, count);
      ASSERT_EQ(0, traced(count, {"-c", "-o", count.Abs("calls")}).status);
      calls = CallCounts(count.Read("calls"));
    }
    ASSERT_GE(calls["pwrite64"], 1);
    ASSERT_GE(calls["fdatasync"] + calls["fsync"], checkpoint ? 2 : 1);
    // The checkpoint cuts the log to its pages (and empties the WAL by a
    // write over its header).
    ASSERT_EQ(checkpoint ? 1 : 0, calls["ftruncate"]);
    const struct {
      const char* name;
      const char* inject;
    } faults[] = {{"killed", "signal=KILL"}, {"EIO", "error=EIO"}, {"ENOSPC", "error=ENOSPC"}};
    for (const auto& fault : faults) {
      for (const auto& [call, times] : calls) {
        for (int n = 1; n <= times; ++n) {
          SCOPED_TRACE(std::string(fault.name) + " at " + call + " " + std::to_string(n));
          test::TempDir dir;
          copied(*kept, dir);
          test::ToolRun run =
              traced(dir, {"-o", "/dev/null", "-e",
                           "inject=" + call + ":" + fault.inject + ":when=" + std::to_string(n)});
          EXPECT_EQ(finished, dir.Read(kTable));
          const bool committed = Races(dir) == held + 1;
          if (std::string(fault.name) != "killed") {
            EXPECT_EQ(0, run.status) << run.error;
            // A checkpoint refused after the commit leaves the race logged
            // and the WAL whole, for a later commit to empty.
            if (!checkpoint || !committed) {
              EXPECT_NE(std::string::npos, run.output.find("The race could not be logged: "));
            }
          }
          ASSERT_TRUE(Whole(dir));
          const int races = Races(dir);
          EXPECT_TRUE(races == held || races == held + 1) << races;
          EXPECT_EQ(0, test::RunTool(dir.path()).status);
          EXPECT_EQ(held + 1, Races(dir));
        }
      }
    }
  }
}

// A run with the log costs at most two flushes more than one without it:
// the commit, and the log's own when the commit empties the WAL into it,
// or the WAL's new header in the run after that.
TEST_F(LogRunTest, TheLogCostsARunAtMostTwoFlushes) {
  const std::string strace = test::FindProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  auto flushes = [&](const test::TempDir& dir) {
    // Each run a race of its own: the results a blank longer, the table
    // as the example has it.
    dir.Write("results.txt", dir.Read("results.txt") + " ");
    std::filesystem::copy_file(SOURCE_DIR "/examples/sim/" + std::string(kTable), dir.Abs(kTable),
                               std::filesystem::copy_options::overwrite_existing);
    test::ToolOptions options;
    options.wrapper = {
        strace, "-f", "-qq", "-c", "-o", dir.Abs("calls"), "-e", "trace=fsync,fdatasync"};
    options.timeout_seconds = 120;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    EXPECT_EQ(0, test::RunTool(dir.path(), options).status);
    std::map<std::string, int> calls = CallCounts(dir.Read("calls"));
    std::filesystem::remove(dir.Abs("calls"));
    return calls["fsync"] + calls["fdatasync"];
  };
  const int plain = flushes(plain_);
  ASSERT_GE(plain, 1);
  const int filled = FillTheWal(dir_);
  ASSERT_GT(filled, 0);
  const std::string log = dir_.Read(kLog);
  EXPECT_EQ(plain + 2, flushes(dir_)) << "the run whose commit empties the WAL";
  EXPECT_NE(log, dir_.Read(kLog));
  EXPECT_EQ(plain + 2, flushes(dir_)) << "the run after it";
  EXPECT_EQ(plain + 1, flushes(dir_)) << "a run between";
  EXPECT_EQ(taken_in_ + filled + 3, Races(dir_));
}

// The watch that starts a run is told when the race is the driver's
// personal best: the one reader of it, and the only run that looks.
TEST_F(LogRunTest, TheWatchIsToldAPersonalBest) {
  int channel[2];
  ASSERT_EQ(0, ::pipe(channel));
  test::ToolOptions options;
  options.environment = {"ZEL_HISC_OUTCOME_FD=" + std::to_string(channel[1])};
  const test::ToolRun run = test::RunTool(dir_.path(), options);
  ::close(channel[1]);
  std::string told;
  char bytes[256];
  for (ssize_t n; (n = ::read(channel[0], bytes, sizeof bytes)) > 0;) told.append(bytes, n);
  ::close(channel[0]);
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_EQ(taken_in_ + 1, Races(dir_));
  EXPECT_NE(std::string::npos, told.find(" best\n")) << told;
}

TEST_F(LogRunTest, StopKeepsTheFileAndRecordsNoMore) {
  test::ToolOptions stop;
  stop.arguments = {"--log", "stop"};
  test::ToolRun stopped = test::RunTool(dir_.path(), stop);
  EXPECT_EQ(0, stopped.status);
  EXPECT_NE(std::string::npos, stopped.output.find("ZEL-HISC.DB is kept")) << stopped.output;
  test::ToolRun run = test::RunTool(dir_.path());
  EXPECT_EQ(plain_run_.output, run.output);
  EXPECT_EQ(taken_in_, Races(dir_));
}

TEST_F(LogRunTest, TheHistoryShowsTheLogWritingNothing) {
  test::ToolOptions history;
  history.arguments = {"--show", "--history"};
  test::ToolRun none = test::RunTool(plain_.path(), history);
  EXPECT_EQ(1, none.status);
  EXPECT_EQ("zel-hisc: there is no race log here ('zel-hisc --log start' starts one)\n",
            none.error);
  ASSERT_EQ(0, test::RunTool(dir_.path()).status);
  const std::vector<std::string> files = dir_.Files();
  history.arguments = {"--show", "--history", "C\xc3\xb4te"};
  test::ToolRun shown = test::RunTool(dir_.path(), history);
  EXPECT_EQ(0, shown.status) << shown.error;
  EXPECT_EQ(0u, shown.output.find("Circuit de la C\x93te: 7 races, newest first")) << shown.output;
  history.arguments = {"--show", "--history", "--json"};
  shown = test::RunTool(dir_.path(), history);
  EXPECT_EQ(0, shown.status) << shown.error;
  EXPECT_NE(std::string::npos, shown.output.find("\"driver\": \"Ren\xc3\xa9 Lacroix\""));
  history.arguments = {"--show", "--history", "Monza"};
  EXPECT_EQ(1, test::RunTool(dir_.path(), history).status);
  EXPECT_EQ(files, dir_.Files());
}

}  // namespace
}  // namespace zh
