// A track's history from the log's races: personal bests, the drivers'
// lines, and the terminal's and JSON's forms of it.

#include "run/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>

#include "log/race_history.h"
#include "log/race_log.h"
#include "run/show_formats.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

// Checks how a track's logged races become its history, and how that history is printed and read
// back. The first tests build races by hand with Race, pass them newest first to HistoryOf, and
// compare the history or its terminal and JSON forms with exact text. The fixture's tests go
// through a real log in a temporary directory: StartLog has to come first, then RecordRace, and
// only then do ReadHistory or ReadHistories find races.
LoggedRace Race(const std::string& driver, std::int64_t lap_ms, std::int64_t entered = 0,
                int place = 0) {
  LoggedRace r;
  r.driver = driver;
  r.car = "Car";
  r.lap_ms = lap_ms;
  r.entered = entered;
  r.place = place;
  return r;
}

TEST(HistoryTest, PersonalBestsAndDriverLines) {
  // Newest first, as the log gives them: A's best is set twice, the
  // earlier one counts; C has no lap time at all.
  TrackHistory h = HistoryOf("Oval", {Race("A", 71000), Race("B", 75000), Race("A", 71000),
                                      Race("C", 0), Race("A", 73000)});
  // The flags stand in the order of the races. A's 71000 at index 0 only equals the older one at
  // index 2, so it is no new best, and C's 0 is no lap time and earns none.
  EXPECT_EQ((std::vector<bool>{false, true, true, false, false}), h.personal_best);
  ASSERT_EQ(3u, h.drivers.size());
  EXPECT_EQ("A", h.drivers[0].driver);
  EXPECT_EQ(3, h.drivers[0].races);
  EXPECT_EQ(71000, h.drivers[0].best_ms);
  // The mean is cut, not rounded: 71000 + 71000 + 73000 = 215000, and a third of that is 71666.67.
  EXPECT_EQ(71666, h.drivers[0].average_ms);
  EXPECT_EQ(71000, h.drivers[0].last_ms);
  EXPECT_EQ("B", h.drivers[1].driver);
  EXPECT_EQ("C", h.drivers[2].driver);
  EXPECT_EQ(0, h.drivers[2].best_ms);
}

TEST(HistoryTest, TimesAndLaps) {
  EXPECT_EQ("1970-01-01 00:00", CivilTime(1));
  // One second before 1 March 2000 in UTC: it covers the leap day of a century year and shows that
  // seconds are dropped, not rounded up.
  EXPECT_EQ("2000-02-29 23:59", CivilTime(951868799));
  EXPECT_EQ("2027-01-02 10:50", CivilTime(1798887000));
  EXPECT_EQ("", CivilTime(0));
  EXPECT_EQ("71.508", LapText(71508));
  // The thousandths are padded to three digits, so 5 ms does not read as half a second.
  EXPECT_EQ("0.005", LapText(5));
  EXPECT_EQ("", LapText(0));
}

TEST(HistoryTest, TheTerminalsLinesKeepTheirColumnsWhateverTheName) {
  // The length of 13 keeps the NUL and what follows it; without it the name would end after
  // "here". Each control byte then shows as one blank, so the columns stay in line.
  TrackHistory h =
      HistoryOf("Oval", {Race(std::string("Tab\there\0\x1b[2J", 13), 71508, 951868799, 4),
                         Race("A very long driver name indeed", 0)});
  std::vector<Text> lines = HistoryLines(h);
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("Oval: 2 races, newest first; * a driver's personal best", lines[0]);
  EXPECT_EQ("* 2000-02-29 23:59  Tab here  [2J        Car                   71.508     4",
            lines[2]);
  // The name is cut to 20 characters. An entry time of 0 reads "from the table", and a lap of 0 is
  // a dash.
  EXPECT_EQ("  from the table    A very long driver n Car                              -",
            lines[3]);
  for (const Text& line : lines) {
    EXPECT_LE(line.size(), 78u) << line;
    // Compared as unsigned, since a byte above 0x7F may be negative as a plain char and would fail
    // here.
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
  }
}

TEST(HistoryTest, JsonEscapesEveryNameAndSaysWhatIsUnknown) {
  TrackHistory h = HistoryOf("O\"val", {Race(std::string("\"'; DROP\0\x82", 10), 71508)});
  // The NUL becomes an escape and 0x82, "é" in code page 437, becomes its two UTF-8 bytes. An
  // entry time or place of 0 is null, not a number.
  EXPECT_EQ(
      "[\n  {\"title\": \"O\\\"val\", \"races\": [\n"
      "    {\"entered\": null, \"results_time\": null, \"table\": \"\", \"driver\": "
      "\"\\\"'; DROP\\u0000\xc3\xa9\", \"car\": \"Car\", \"team\": \"\", \"lap\": 71.508, "
      "\"lap_speed\": \"\", \"average_speed\": \"\", \"weather\": \"\", \"place\": null, "
      "\"personal_best\": true}\n"
      "  ], \"drivers\": [\n"
      "    {\"driver\": \"\\\"'; DROP\\u0000\xc3\xa9\", \"races\": 1, \"best\": 71.508, "
      "\"average\": 71.508, \"last\": 71.508}\n  ]}\n]\n",
      JsonHistories({h}));
  EXPECT_EQ("[]\n", JsonHistories({}));
}

TEST(HistoryTest, TracksFoundAsTheViewFindsThem) {
  const std::vector<std::string> titles = {"Oval Speedway", "Oval", "Circuit de la C\x93te"};
  EXPECT_EQ(titles, HistoryTracks(titles, std::nullopt));
  // A title that matches exactly wins alone, though "Oval Speedway" contains the same word.
  EXPECT_EQ(std::vector<std::string>{"Oval"}, HistoryTracks(titles, "Oval"));
  EXPECT_EQ(std::vector<std::string>{"Oval Speedway"}, HistoryTracks(titles, "Speed"));
  // The name asked for is UTF-8 while the title holds code page 437, where 0x93 is "ô"; the title
  // comes back in its own bytes.
  EXPECT_EQ(std::vector<std::string>{titles[2]}, HistoryTracks(titles, "C\xc3\xb4te"));
  EXPECT_EQ(std::vector<std::string>{}, HistoryTracks(titles, "Monza"));
  EXPECT_EQ(std::vector<std::string>{}, HistoryTracks(titles, ""));
}

// The log opens its file in the current directory: the test moves into
// its own and back.
class ReadHistoryTest : public ::testing::Test {
 protected:
  ReadHistoryTest() : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    fs_ = NewFileSystem(".");
  }
  // The body runs before the members are destroyed, so the process has left the directory by the
  // time dir_ goes.
  ~ReadHistoryTest() override { std::filesystem::current_path(back_); }
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running.
    if (!LogBuilt()) GTEST_SKIP() << "this build has no race log";
  }

  test::TempDir dir_;
  std::filesystem::path back_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(ReadHistoryTest, TheBestBeforeTheRacesReadCountsEveryOlderRace) {
  bool created = false;
  int taken_in = 0;
  ASSERT_FALSE(StartLog(*fs_, {}, created, taken_in));
  // Oldest first, on two tables of one title, so that the races read
  // reach from one table into the other.
  const struct {
    const char* driver;
    std::int64_t lap_ms;
    const char* table;
  } laps[] = {{"A", 72000, "T1"}, {"B", 69000, "T2"}, {"A", 70000, "T1"}, {"C", 0, "T1"},
              {"B", 71000, "T1"}, {"A", 68000, "T2"}, {"C", 73000, "T1"}, {"A", 74000, "T1"},
              {"B", 69000, "T2"}};
  std::uint64_t print = 1;
  for (const auto& lap : laps) {
    // Each race is entered a second after the one before and has a hash of its own.
    LoggedRace r = Race(lap.driver, lap.lap_ms, 1'700'000'000 + static_cast<std::int64_t>(print));
    r.track = "Oval";
    r.table_path = lap.table;
    r.print_length = 1000;
    r.print_hash = print++;
    ASSERT_TRUE(RecordRace(*fs_, r).logged);
  }
  LogFailure failure;
  auto store = OpenLogStore(kLogName, false, 0, failure);
  ASSERT_TRUE(store) << failure.reason;
  std::vector<LoggedRace> all;
  ASSERT_FALSE(store->TrackRaces("Oval", 0, all));
  ASSERT_EQ(std::size(laps), all.size());
  for (std::size_t newest = 1; newest <= all.size(); ++newest) {
    SCOPED_TRACE(newest);
    std::int64_t expected = 0;
    // The races from index newest on are those the read leaves out. With newest = 4 they are
    // 71000, 0, 70000, 69000 and 72000, so 69000 is expected, whoever drove it; with all nine
    // read, 0 is expected.
    for (std::size_t i = newest; i < all.size(); ++i)
      if (all[i].lap_ms > 0 && (expected == 0 || all[i].lap_ms < expected))
        expected = all[i].lap_ms;
    TrackHistory h;
    failure = ReadHistory(*store, "Oval", newest, h);
    ASSERT_FALSE(failure) << failure.reason;
    EXPECT_EQ(newest, h.races.size());
    EXPECT_EQ(all.size(), h.total);
    EXPECT_EQ(expected, h.best_before_ms);
  }
}

TEST_F(ReadHistoryTest, PagesReadOnlyAStartedLogAndOnlyTracksWithNewRaces) {
  std::vector<TrackHistory> histories;
  bool shown = true;
  EXPECT_FALSE(ReadHistories(*fs_, histories, shown));
  // A missing log is not a failure: the call succeeds and clears shown, which starts as true to
  // prove it.
  EXPECT_FALSE(shown) << "no log";
  bool created = false;
  int taken_in = 0;
  ASSERT_FALSE(StartLog(*fs_, {}, created, taken_in));
  for (const char* track : {"Oval", "Hill"}) {
    LoggedRace r = Race("A", 71000, 1'700'000'000);
    r.track = track;
    r.print_hash = static_cast<std::uint64_t>(track[0]);
    ASSERT_TRUE(RecordRace(*fs_, r).logged);
  }
  ASSERT_FALSE(ReadHistories(*fs_, histories, shown));
  ASSERT_TRUE(shown);
  ASSERT_EQ(2u, histories.size());
  EXPECT_EQ("Oval", histories[0].track);
  EXPECT_EQ("Hill", histories[1].track);
  // A track with as many races as before is taken as it was read; one
  // with another race is read again.
  histories[0].drivers.clear();
  histories[1].drivers.clear();
  LoggedRace r = Race("B", 72000, 1'700'000'001);
  r.track = "Hill";
  r.print_hash = 99;
  ASSERT_TRUE(RecordRace(*fs_, r).logged);
  ASSERT_FALSE(ReadHistories(*fs_, histories, shown));
  // The list cleared above is still empty, so Oval was not read again; Hill's has been filled anew
  // with A and B.
  EXPECT_TRUE(histories[0].drivers.empty());
  EXPECT_EQ(2u, histories[1].drivers.size());
  EXPECT_EQ(2u, histories[1].total);
  ASSERT_FALSE(StopLog(*fs_));
  ASSERT_FALSE(ReadHistories(*fs_, histories, shown));
  EXPECT_FALSE(shown) << "a stopped log";
}

}  // namespace
}  // namespace zh
