// A track's history from the log's races: personal bests, the drivers'
// lines, and the terminal's and JSON's forms of it.

#include "run/history.h"

#include <gtest/gtest.h>

#include "log/race_history.h"
#include "run/show_formats.h"

namespace zh {
namespace {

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
  EXPECT_EQ((std::vector<bool>{false, true, true, false, false}), h.personal_best);
  ASSERT_EQ(3u, h.drivers.size());
  EXPECT_EQ("A", h.drivers[0].driver);
  EXPECT_EQ(3, h.drivers[0].races);
  EXPECT_EQ(71000, h.drivers[0].best_ms);
  EXPECT_EQ(71666, h.drivers[0].average_ms);
  EXPECT_EQ(71000, h.drivers[0].last_ms);
  EXPECT_EQ("B", h.drivers[1].driver);
  EXPECT_EQ("C", h.drivers[2].driver);
  EXPECT_EQ(0, h.drivers[2].best_ms);
}

TEST(HistoryTest, TimesAndLaps) {
  EXPECT_EQ("1970-01-01 00:00", CivilTime(1));
  EXPECT_EQ("2000-02-29 23:59", CivilTime(951868799));
  EXPECT_EQ("2027-01-02 10:50", CivilTime(1798887000));
  EXPECT_EQ("", CivilTime(0));
  EXPECT_EQ("71.508", LapText(71508));
  EXPECT_EQ("0.005", LapText(5));
  EXPECT_EQ("", LapText(0));
}

TEST(HistoryTest, TheTerminalsLinesKeepTheirColumnsWhateverTheName) {
  TrackHistory h =
      HistoryOf("Oval", {Race(std::string("Tab\there\0\x1b[2J", 13), 71508, 951868799, 4),
                         Race("A very long driver name indeed", 0)});
  std::vector<Text> lines = HistoryLines(h);
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("Oval: 2 races, newest first; * a driver's personal best", lines[0]);
  EXPECT_EQ("* 2000-02-29 23:59  Tab here  [2J        Car                   71.508     4",
            lines[2]);
  EXPECT_EQ("  from the table    A very long driver n Car                              -",
            lines[3]);
  for (const Text& line : lines) {
    EXPECT_LE(line.size(), 78u) << line;
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
  }
}

TEST(HistoryTest, JsonEscapesEveryNameAndSaysWhatIsUnknown) {
  TrackHistory h = HistoryOf("O\"val", {Race(std::string("\"'; DROP\0\x82", 10), 71508)});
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
  EXPECT_EQ(std::vector<std::string>{"Oval"}, HistoryTracks(titles, "Oval"));
  EXPECT_EQ(std::vector<std::string>{"Oval Speedway"}, HistoryTracks(titles, "Speed"));
  EXPECT_EQ(std::vector<std::string>{titles[2]}, HistoryTracks(titles, "C\xc3\xb4te"));
  EXPECT_EQ(std::vector<std::string>{}, HistoryTracks(titles, "Monza"));
  EXPECT_EQ(std::vector<std::string>{}, HistoryTracks(titles, ""));
}

}  // namespace
}  // namespace zh
