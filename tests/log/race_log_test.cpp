// The race log on the real SQLite in a scratch directory: what it keeps,
// what it refuses, and the races a run could not log.

#include "log/race_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/race_history.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

// The log opens its file in the current directory, as the tool runs in
// the simulation's: each test moves into its own directory and back.
class RaceLogTest : public ::testing::Test {
 protected:
  RaceLogTest() : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    fs_ = NewFileSystem(".");
  }
  ~RaceLogTest() override { std::filesystem::current_path(back_); }

  static LoggedRace Race(const std::string& driver, std::int64_t lap_ms, std::uint64_t print) {
    LoggedRace r;
    r.entered = 1'700'000'000 + static_cast<std::int64_t>(print);
    r.track = "Oval";
    r.table_path = "C:\\TRACKS\\OVAL.hsc";
    r.driver = driver;
    r.car = "Ferrano 412";
    r.team = "Scuderia V";
    r.lap_ms = lap_ms;
    r.lap_speed = "130.514";
    r.print_length = 1000;
    r.print_hash = print;
    return r;
  }
  void Start() {
    bool created = false;
    int taken_in = 0;
    ASSERT_FALSE(StartLog(*fs_, {}, created, taken_in));
  }
  std::vector<LoggedRace> Races(const std::string& track = "Oval") {
    LogFailure failure;
    auto store = OpenLogStore(kLogName, false, 0, failure);
    std::vector<LoggedRace> races;
    EXPECT_TRUE(store) << failure.reason;
    if (store) {
      EXPECT_FALSE(store->TrackRaces(track, 0, races));
    }
    return races;
  }
  std::vector<std::string> Drivers(const std::string& track = "Oval") {
    std::vector<std::string> drivers;
    for (const LoggedRace& r : Races(track)) drivers.push_back(r.driver);
    return drivers;
  }

  test::TempDir dir_;
  std::filesystem::path back_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(RaceLogTest, LapTimesInMilliseconds) {
  const struct {
    const char* text;
    std::int64_t ms;
  } cases[] = {
      {"71.508", 71508}, {"  71.508 ", 71508}, {"1:11.5", 71500}, {"72", 72000}, {"71.5089", 71508},
      {"", 0},           {"fast", 0},          {"7.1.5", 0},      {":5", 0},     {"-3.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.ms, LapMilliseconds(c.text)) << "'" << c.text << "'";
}

TEST_F(RaceLogTest, NamesOfEveryByteComeBackAsTheyWereAndChangeNoQuery) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string names[] = {"O'Brien",
                               "'; DROP TABLE race; --",
                               "\"); DELETE FROM track; --",
                               std::string("Nul\0After", 9),
                               every_byte,
                               "%_*?"};
  Start();
  std::vector<LoggedRace> races;
  std::uint64_t print = 1;
  for (const std::string& name : names) {
    LoggedRace r = Race(name, 70000, print++);
    r.car = r.team = r.weather = name;
    races.push_back(r);
  }
  LogFailure failure;
  auto store = OpenLogStore(kLogName, false, 0, failure);
  ASSERT_TRUE(store) << failure.reason;
  int added = 0;
  ASSERT_FALSE(store->Add(races, added));
  EXPECT_EQ(6, added);
  // A track named by each of them too: the lookup by title is bound.
  for (const std::string& name : names) {
    LoggedRace r = Race("Driver", 70000, print++);
    r.track = name;
    ASSERT_FALSE(store->Add({r}, added));
    std::vector<LoggedRace> found;
    ASSERT_FALSE(store->TrackRaces(name, 0, found));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(name, found[0].track);
  }
  std::vector<LoggedRace> back;
  ASSERT_FALSE(store->TrackRaces("Oval", 0, back));
  ASSERT_EQ(6u, back.size());
  for (std::size_t i = 0; i < 6; ++i) {
    const LoggedRace& r = back[5 - i];  // newest first
    EXPECT_EQ(names[i], r.driver);
    EXPECT_EQ(names[i], r.car);
    EXPECT_EQ(names[i], r.team);
    EXPECT_EQ(names[i], r.weather);
  }
}

TEST_F(RaceLogTest, StartTakesInTheTablesOnceAndStopKeepsTheFile) {
  const std::string record1 = std::string("130.514  71.508") + "Rene Lacroix        " +
                              "Lotar 107 / Equipe B" + std::string(20, ' ');
  const std::string record2 = std::string("128.004  72.924") + "Elio Castelli       " +
                              "Minerva M194 / Mine " + std::string(20, ' ');
  ASSERT_EQ(75u, record1.size());
  std::vector<TableLaps> tables = {{"Oval", "C:\\TRACKS\\OVAL.hsc", {record1, record2, record1}}};
  bool created = false;
  int taken_in = 0;
  ASSERT_FALSE(StartLog(*fs_, tables, created, taken_in));
  EXPECT_TRUE(created);
  // The same lap twice in one table is two laps.
  EXPECT_EQ(3, taken_in);
  std::vector<LoggedRace> races = Races();
  ASSERT_EQ(3u, races.size());
  EXPECT_EQ("Elio Castelli", races[1].driver);
  EXPECT_EQ("Minerva M194", races[1].car);
  EXPECT_EQ("Mine", races[1].team);
  EXPECT_EQ(72924, races[1].lap_ms);
  EXPECT_EQ(2, races[1].place);
  EXPECT_EQ(0, races[1].entered);  // of unknown date

  ASSERT_FALSE(StopLog(*fs_));
  EXPECT_TRUE(dir_.Exists(kLogName));
  EXPECT_EQ("", RecordRace(*fs_, Race("A", 70000, 7)).line);
  EXPECT_EQ(3u, Races().size()) << "a stopped log records nothing";

  ASSERT_FALSE(StartLog(*fs_, tables, created, taken_in));
  EXPECT_FALSE(created);
  EXPECT_EQ(0, taken_in);
  EXPECT_EQ(3u, Races().size());
}

TEST_F(RaceLogTest, NoLogNoFile) {
  LogOutcome outcome = RecordRace(*fs_, Race("A", 70000, 1));
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ("", outcome.line);
  EXPECT_EQ(LogFault::Missing, StopLog(*fs_).fault);
  EXPECT_EQ(std::vector<std::string>{}, dir_.Files());
}

TEST_F(RaceLogTest, SameRaceOnceNewestFirstAndPersonalBests) {
  Start();
  EXPECT_TRUE(RecordRace(*fs_, Race("A", 72000, 1)).personal_best);
  EXPECT_FALSE(RecordRace(*fs_, Race("A", 73000, 2)).personal_best);
  EXPECT_TRUE(RecordRace(*fs_, Race("B", 75000, 3)).personal_best);
  EXPECT_TRUE(RecordRace(*fs_, Race("A", 71000, 4)).personal_best);
  // The same results again (a second run on them, or the watch's): once.
  LogOutcome again = RecordRace(*fs_, Race("A", 71000, 4));
  EXPECT_TRUE(again.logged);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "A"}), Drivers());
}

// A new log has pages of 1 KB; one made with pages of 4 KB (as logs were
// made before) keeps them, and takes races past the WAL's emptying.
TEST_F(RaceLogTest, ALogKeepsThePageSizeItWasMadeWith) {
  auto page_size = [this] {
    const std::string log = dir_.Read(kLogName);
    return log.size() < 18
               ? -1
               : static_cast<unsigned char>(log[16]) * 256 + static_cast<unsigned char>(log[17]);
  };
  Start();
  EXPECT_EQ(1024, page_size());
  std::filesystem::remove(kLogName);
  std::filesystem::remove(kLogCompanionNames[0]);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(kLogName, &db));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA page_size=4096; CREATE TABLE t(x); DROP TABLE t;",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(db);
  Start();
  for (std::uint64_t print = 1; print <= 40; ++print)
    ASSERT_TRUE(RecordRace(*fs_, Race("A", 70000, print)).logged) << print;
  EXPECT_EQ(4096, page_size());
  EXPECT_EQ(40u, Races().size());
}

TEST_F(RaceLogTest, LinksInPlaceOfTheLogOrItsJournalAreRefused) {
  test::TempDir outside;
  outside.Write("target", "keep");
  for (const char* name :
       {kLogName, kLogCompanionNames[0], kLogCompanionNames[1], kLogJournalName}) {
    std::filesystem::remove(dir_.Abs(kLogName));
    std::filesystem::remove(dir_.Abs(kLogCompanionNames[0]));
    if (std::string(name) != kLogName) Start();
    std::filesystem::remove(dir_.Abs(name));
    std::filesystem::create_symlink(outside.Abs("target"), dir_.Abs(name));
    bool created = false;
    int taken_in = 0;
    EXPECT_EQ(LogFault::NotAFile, StartLog(*fs_, {}, created, taken_in).fault) << name;
    EXPECT_EQ("keep", outside.Read("target")) << name;
    std::filesystem::remove(dir_.Abs(name));
  }
}

// Another program holds the log for writing, as long as the test says.
class HeldLog {
 public:
  HeldLog() {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(kLogName, &db_));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  }
  ~HeldLog() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(RaceLogTest, ARaceTheLogCannotTakeIsLoggedByTheNextRunOnce) {
  const struct {
    const char* what;
    std::function<void(test::TempDir&)> spoil;  // the log, before the race
    std::function<void(test::TempDir&)> mend;
    const char* reason;
  } cases[] = {
      {"held", nullptr, nullptr, "the log is in use by another program"},
      {"damaged",
       [](test::TempDir& d) {
         std::filesystem::rename(d.Abs(kLogName), d.Abs("kept"));
         std::filesystem::rename(d.Abs(kLogCompanionNames[0]), d.Abs("kept-wal"));
         d.Write(kLogName, std::string(8192, 'x'));
       },
       [](test::TempDir& d) {
         std::filesystem::remove(d.Abs(kLogCompanionNames[0]));
         std::filesystem::rename(d.Abs("kept"), d.Abs(kLogName));
         std::filesystem::rename(d.Abs("kept-wal"), d.Abs(kLogCompanionNames[0]));
       },
       "the log is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.Abs(kLogName));
    std::filesystem::remove(dir_.Abs(kLogCompanionNames[0]));
    std::filesystem::remove(dir_.Abs(kPendingName));
    Start();
    ASSERT_TRUE(RecordRace(*fs_, Race("A", 72000, 1)).logged);
    LogOutcome refused;
    {
      std::unique_ptr<HeldLog> held;
      if (c.spoil) {
        c.spoil(dir_);
      } else {
        held = std::make_unique<HeldLog>();
      }
      refused = RecordRace(*fs_, Race("B", 71000, 2));
      if (c.mend) c.mend(dir_);
    }
    EXPECT_TRUE(refused.started);
    EXPECT_FALSE(refused.logged);
    EXPECT_EQ(std::string("The race could not be logged: ") + c.reason + "; the next run logs it.",
              refused.line);
    // The next run, and one more on the same results: each race once.
    LogOutcome next = RecordRace(*fs_, Race("C", 73000, 3));
    EXPECT_TRUE(next.logged);
    EXPECT_EQ(1, next.earlier);
    EXPECT_EQ("The race is logged, with 1 race that earlier runs could not log.", next.line);
    EXPECT_FALSE(dir_.Exists(kPendingName));
    RecordRace(*fs_, Race("C", 73000, 3));
    EXPECT_EQ((std::vector<std::string>{"C", "B", "A"}), Drivers());
  }
}

TEST_F(RaceLogTest, KeptRacesSurviveATornLineAndAnyByte) {
  Start();
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  {
    HeldLog held;
    RecordRace(*fs_, Race(every_byte, 72000, 1));
  }
  // A power cut in the middle of the next line kept for later.
  std::string kept = dir_.Read(kPendingName);
  dir_.Write(kPendingName, kept + kept.substr(0, kept.size() / 2));
  {
    HeldLog held;
    RecordRace(*fs_, Race("Second", 71000, 2));
  }
  EXPECT_EQ(2, RecordRace(*fs_, Race("Third", 70000, 3)).earlier);
  EXPECT_EQ((std::vector<std::string>{"Third", "Second", every_byte}), Drivers());
}

// The drivers' lines the log gives for a track, without its races, are
// those of all its races, and mark the same personal bests among the
// newest: over two tables of one title, laps equal to the best (the
// earliest is the best), races
// without a lap time; also on a log made before the log kept the drivers'
// tally (its races until then tallied when it is next opened, the rest as
// they come).
TEST_F(RaceLogTest, DriversLinesOfTheLogAreThoseOfEveryRace) {
  const struct {
    const char* driver;
    std::int64_t lap_ms;
    const char* table;
  } laps[] = {{"A", 72000, "T1"}, {"B", 0, "T1"},     {"A", 71000, "T2"}, {"C", 75000, "T1"},
              {"A", 71000, "T1"}, {"B", 74000, "T2"}, {"C", 76000, "T2"}, {"A", 73000, "T1"},
              {"B", 0, "T1"},     {"C", 75000, "T1"}};
  for (std::size_t older_until : {std::size_t{0}, std::size_t{5}, std::size_t{10}}) {
    SCOPED_TRACE(older_until);
    std::filesystem::remove(kLogName);
    for (const char* name : kLogCompanionNames) std::filesystem::remove(name);
    Start();
    std::uint64_t print = 1;
    for (const auto& lap : laps) {
      LoggedRace r = Race(lap.driver, lap.lap_ms, print);
      r.table_path = lap.table;
      ASSERT_TRUE(RecordRace(*fs_, r).logged);
      if (print++ != older_until) continue;
      // The log as an earlier build made it: no tally.
      sqlite3* db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(kLogName, &db));
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TRIGGER race_tallied; DROP TABLE driver_tally;",
                                        nullptr, nullptr, nullptr));
      sqlite3_close(db);
    }
    LogFailure failure;
    auto store = OpenLogStore(kLogName, false, 0, failure);
    ASSERT_TRUE(store);
    std::vector<LoggedRace> all, newest;
    std::vector<DriverSummary> drivers;
    ASSERT_FALSE(store->TrackRaces("Oval", 0, all));
    ASSERT_FALSE(store->TrackRaces("Oval", 4, newest));
    ASSERT_FALSE(store->TrackDrivers("Oval", drivers));
    ASSERT_EQ(10u, all.size());
    ASSERT_EQ(4u, newest.size());
    const TrackHistory whole = HistoryOf("Oval", all);
    const TrackHistory shown = HistoryOf("Oval", newest, drivers);
    EXPECT_EQ(10u, shown.total);
    ASSERT_EQ(whole.drivers.size(), shown.drivers.size());
    for (std::size_t i = 0; i < whole.drivers.size(); ++i) {
      const DriverSummary &w = whole.drivers[i], &s = shown.drivers[i];
      SCOPED_TRACE(w.driver);
      EXPECT_EQ(w.driver, s.driver);
      EXPECT_EQ(w.races, s.races);
      EXPECT_EQ(w.best_ms, s.best_ms);
      EXPECT_EQ(w.average_ms, s.average_ms);
      EXPECT_EQ(w.last_ms, s.last_ms);
      EXPECT_EQ(w.best_hash, s.best_hash);
    }
    for (std::size_t i = 0; i < newest.size(); ++i)
      EXPECT_EQ(whole.personal_best[i], shown.personal_best[i]) << i;
  }
}

}  // namespace
}  // namespace zh
