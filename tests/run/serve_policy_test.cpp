// What --serve does, in simulated time and in memory: when it reads the
// tables and gives the server pages, which race its latest page shows, how
// it follows the tables' folders, and how it ends. The server is a fake
// that keeps what it was given; the real one is tested over HTTP in
// serve_test.cpp.

#include "run/serve_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "log/log_store.h"
#include "scores/score_record.h"
#include "support/fake_clock.h"
#include "support/fake_observer.h"
#include "support/memory_file_system.h"
#include "tracks/track_catalogue_builder.h"

namespace zh {
namespace {

using std::chrono::milliseconds;
using test::FakeObserver;

// A table's record as a run stores it.
std::string Record(const std::string& speed, const std::string& driver) {
  return FitRight(speed, 7) + FitRight("70.100", 8) + FitLeft(driver, 20) +
         FitLeft("Ferrano 412", 20) + std::string(20, ' ');
}

// The server as the serve sees it, keeping what it is given.
class FakePageServer final : public PageServer {
 public:
  explicit FakePageServer(FakeClock& clock) : clock_(clock) {}
  std::string Where() const override { return "127.0.0.1:8437"; }
  void Give(std::shared_ptr<const ServedPages> pages) override {
    given.push_back(std::move(pages));
  }
  void Broadcast(const std::string& data) override {
    broadcasts.push_back(data);
    broadcast_at.push_back(clock_.Now());
  }

  const ServedPages& last() const { return *given.back(); }

  std::vector<std::shared_ptr<const ServedPages>> given;
  std::vector<std::string> broadcasts;
  std::vector<Clock::TimePoint> broadcast_at;

 private:
  FakeClock& clock_;
};

// The text of a page's first track heading, "" for none.
std::string Heading(const std::string& page) {
  std::size_t at = page.find("<h2>");
  if (at == std::string::npos) return "";
  at += 4;
  return page.substr(at, page.find("</h2>", at) - at);
}

// The speed of the row a page marks new, "" for none.
std::string MarkedSpeed(const std::string& page) {
  const std::string row = "<tr class=\"new\"><td class=\"n\">";
  std::size_t at = page.find(row);
  if (at == std::string::npos) return "";
  at = page.find("<td class=\"n\">", at + row.size()) + 14;
  return page.substr(at, page.find('<', at) - at);
}

// Two tracks in the catalogue, the Côte with a table and the Oval without
// one so far, served in memory.
class ServePolicyTest : public ::testing::Test {
 protected:
  ServePolicyTest() {
    disk_.Write("TRACKS/COTE.TXT", "FNAME Circuit de la C\x93te\r\n");
    disk_.Write("TRACKS/OVAL.TXT", "FNAME Oval\r\n");
    disk_.Write("TRACKS/COTE.HSC", Record("133.902", "Marco Vidal"));
  }

  // A record added to a table, as a run adds it.
  void Enter(const std::string& table, const std::string& record) {
    disk_.Write(table, disk_.Read(table) + record);
  }

  // Scripts an event with what happens before it is told.
  void At(int ms, WatchEvent event, std::function<void()> action = {}, char key = 0) {
    observer_.At(start_ + milliseconds(ms), event, std::move(action), key);
  }

  int Run() { return serve_.Run(disk_, observer_); }

  int Ms(Clock::TimePoint at) const {
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(at - start_).count());
  }

  FakeClock clock_;
  const Clock::TimePoint start_ = clock_.Now();
  test::MemoryFileSystem disk_;
  FakeObserver observer_{clock_};
  FakePageServer server_{clock_};
  std::vector<std::string> said_;    // status lines
  std::vector<std::string> errors_;  // standard error
  bool watching_at_error_ = false;
  ServePolicy serve_{clock_, server_, false,
                     ModeLines{[this](const std::string& line) { said_.push_back(line); },
                                [this](const std::string& line) {
                                  errors_.push_back(line);
                                  watching_at_error_ = observer_.watching;
                                }}};
};

// Many tables events, most of them for nothing shown (a table rewritten
// as it was, a table no catalogued track has): one reading each, and new
// pages with a broadcast only for the changes a page shows.
TEST_F(ServePolicyTest, StormOfTableChangesBroadcastsOnlyWhatIsShown) {
  int changes = 0;
  for (int i = 1; i <= 200; ++i) {
    std::function<void()> action;
    if (i % 50 == 0) {
      ++changes;
      action = [this, i] {
        Enter("TRACKS/COTE.HSC", Record(std::to_string(100 + i) + ".000", "A"));
      };
    } else if (i % 2 == 0) {
      action = [this] { disk_.Write("TRACKS/COTE.HSC", disk_.Read("TRACKS/COTE.HSC")); };
    } else {
      action = [this, i] { disk_.Write("TRACKS/GHOST.HSC", Record(std::to_string(i), "B")); };
    }
    At(i, WatchEvent::Tables, action);
  }
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(observer_.locks, 1 + 200) << "one reading at the start and one per event";
  EXPECT_EQ(observer_.unlocks, observer_.locks);
  EXPECT_EQ(server_.broadcasts, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_EQ(server_.given.size(), 1u + changes);
  for (int i = 1; i <= changes; ++i) EXPECT_EQ(Ms(server_.broadcast_at[i]), 50 * i);
  EXPECT_NE(server_.last().page.find("300.000"), std::string::npos);
  EXPECT_NE(server_.last().json.find("300.000"), std::string::npos);
  EXPECT_EQ(server_.last().page.find("GHOST"), std::string::npos);
}

// The latest race: the watch's race, found by its track as a run finds
// it, its record marked when the table holds it; without the watch's
// race, the first table whose records changed, its first added record
// marked. Both tables change before the reading.
TEST_F(ServePolicyTest, LatestRaceAcrossTwoTables) {
  static const struct {
    const char* name;
    bool by_watch;
    const char* track;         // the watch's race
    const char* record_speed;  // its record
    const char* heading;       // of /latest
    const char* marked;
  } cases[] = {
      {"the watch's race", true, "Oval", "141.222", "Oval", "141.222"},
      {"named in part", true, "Ova", "141.222", "Oval", "141.222"},
      {"its record not placed", true, "Oval", "12.000", "Oval", ""},
      {"the other track", true, "Circuit de la C\x93te", "139.000", "Circuit de la Côte",
       "139.000"},
      {"a table that changed", false, nullptr, nullptr, "Circuit de la Côte", "139.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryFileSystem disk;
    disk.Write("TRACKS/COTE.TXT", "FNAME Circuit de la C\x93te\r\n");
    disk.Write("TRACKS/OVAL.TXT", "FNAME Oval\r\n");
    disk.Write("TRACKS/COTE.HSC", Record("133.902", "Marco Vidal"));
    FakeObserver observer(clock_);
    FakePageServer server(clock_);
    ServePolicy serve(clock_, server, false, ModeLines{[](const std::string&) {}, {}});
    serve.Begin(disk, observer);
    ASSERT_EQ(server.broadcasts.size(), 1u);
    EXPECT_NE(server.last().latest.find("Waiting for the first race."), std::string::npos);

    // Two records added to the Côte's: the first as stored is the new one.
    disk.Write("TRACKS/COTE.HSC", Record("139.000", "Ayrton Sousa") +
                                      Record("133.902", "Marco Vidal") +
                                      Record("145.000", "Jan Kowalski"));
    disk.Write("TRACKS/OVAL.HSC", Record("141.222", "Ayrton Sousa"));
    if (c.by_watch) {
      const Text track = c.track;
      const Text record = Record(c.record_speed, "Ayrton Sousa");
      serve.RunEnded(&track, &record, false);
    } else {
      serve.TablesChanged();
    }
    ASSERT_EQ(server.broadcasts.size(), 2u);
    const ServedPages& pages = server.last();
    EXPECT_EQ(Heading(pages.latest), c.heading);
    EXPECT_EQ(MarkedSpeed(pages.latest), c.marked);
    EXPECT_EQ(Heading(pages.overlay), c.heading);
    EXPECT_EQ(MarkedSpeed(pages.overlay), c.marked);
    EXPECT_NE(pages.overlay.find("<body class=\"latest overlay\">"), std::string::npos);
    // The page of every table marks nothing.
    EXPECT_EQ(MarkedSpeed(pages.page), "");
  }
}

// The race last shown follows its table; a table changing later, its own
// new record, takes its place.
TEST_F(ServePolicyTest, LatestFollowsItsTableUntilAnotherChanges) {
  serve_.Begin(disk_, observer_);
  disk_.Write("TRACKS/OVAL.HSC", Record("141.222", "Ayrton Sousa"));
  const Text oval = "Oval", record = Record("141.222", "Ayrton Sousa");
  serve_.RunEnded(&oval, &record, false);
  // The table rewritten by another program, a record gone: still the Oval.
  disk_.Write("TRACKS/OVAL.HSC", "");
  serve_.TablesChanged();
  EXPECT_EQ(Heading(server_.last().latest), "Oval");
  EXPECT_EQ(server_.last().latest.find("141.222"), std::string::npos);
  Enter("TRACKS/COTE.HSC", Record("150.500", "Jan Kowalski"));
  serve_.TablesChanged();
  EXPECT_EQ(Heading(server_.last().latest), "Circuit de la Côte");
  EXPECT_EQ(MarkedSpeed(server_.last().latest), "150.500");
  EXPECT_EQ(server_.broadcasts, (std::vector<std::string>{"1", "2", "3", "4"}));
}

// A race for a track the catalogue does not hold: the run found no table,
// and /latest says so as the run's screen does, naming the track as the
// results give it, escaped; a later race takes its place.
TEST_F(ServePolicyTest, RaceForATrackNotInTheCatalogueSaysSo) {
  const std::string no_table =
      "<p>No table for &#39;Nowhere &lt;Ring&gt;&#39; in the catalogue: the race is not "
      "entered.</p>";
  serve_.Begin(disk_, observer_);
  const Text nowhere = "Nowhere <Ring>", record = Record("120.000", "Ayrton Sousa");
  serve_.RunEnded(&nowhere, &record, false);
  EXPECT_EQ(server_.broadcasts.size(), 2u);
  EXPECT_NE(server_.last().latest.find(no_table), std::string::npos) << server_.last().latest;
  EXPECT_NE(server_.last().overlay.find(no_table), std::string::npos);
  EXPECT_EQ(Heading(server_.last().latest), "");

  disk_.Write("TRACKS/OVAL.HSC", Record("141.222", "Ayrton Sousa"));
  const Text oval = "Oval", placed = Record("141.222", "Ayrton Sousa");
  serve_.RunEnded(&oval, &placed, false);
  EXPECT_EQ(Heading(server_.last().latest), "Oval");
  EXPECT_EQ(MarkedSpeed(server_.last().latest), "141.222");
  serve_.RunEnded(&nowhere, &record, false);
  EXPECT_EQ(server_.broadcasts.size(), 4u);
  EXPECT_NE(server_.last().latest.find(no_table), std::string::npos);
  // A catalogued track without a table yet: its heading, no row.
  disk_.Write("TRACKS/HILL.TXT", "FNAME Hill\r\n");
  const Text hill = "Hill";
  serve_.RunEnded(&hill, &record, false);
  EXPECT_EQ(Heading(server_.last().latest), "Hill");
  EXPECT_NE(server_.last().latest.find("<tbody>\n</tbody>"), std::string::npos);
  EXPECT_EQ(server_.last().latest.find("No table for"), std::string::npos);
}

// The directory removed: the serve ends with 1 and its line, the terminal
// given back before the line.
TEST_F(ServePolicyTest, RemovedDirectoryEndsTheServe) {
  At(5000, WatchEvent::Gone);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(
      errors_,
      (std::vector<std::string>{"zel-hisc: the directory served was removed; the serve ends\n"}));
  EXPECT_FALSE(watching_at_error_);
  EXPECT_FALSE(observer_.watching);
  EXPECT_NE(said_.back(), "\r\n");
}

// A reading that fails (a run holds the directory) is said once, the pages
// kept as they were, and made again a second later until it succeeds;
// another spell of failures is said again.
TEST_F(ServePolicyTest, FailedReadingIsSaidOnceAndMadeAgainEachSecond) {
  const std::string failed =
      "zel-hisc: the tables could not be read: \"Permission denied\"; the pages show them as they "
      "were.\r\n";
  observer_.held_by_a_run = true;
  At(3500, WatchEvent::Timeout, [this] { observer_.held_by_a_run = false; });
  At(10000, WatchEvent::Tables, [this] {
    observer_.held_by_a_run = true;
    Enter("TRACKS/COTE.HSC", Record("150.500", "Jan Kowalski"));
  });
  At(11200, WatchEvent::Timeout, [this] { observer_.held_by_a_run = false; });
  At(20000, WatchEvent::Key, {}, 'q');
  EXPECT_EQ(Run(), 0);

  std::vector<int> tried;
  for (Clock::TimePoint t : observer_.lock_times) tried.push_back(Ms(t));
  EXPECT_EQ(tried, (std::vector<int>{0, 1000, 2000, 3000, 4000, 10000, 11000, 12000}));
  EXPECT_EQ(std::count(said_.begin(), said_.end(), failed), 2);
  EXPECT_EQ(said_[1], failed);
  ASSERT_EQ(server_.broadcasts, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Ms(server_.broadcast_at[0]), 4000);
  EXPECT_EQ(Ms(server_.broadcast_at[1]), 12000);
  EXPECT_NE(server_.last().page.find("150.500"), std::string::npos);
  EXPECT_EQ(observer_.unlocks, observer_.locks);
}

// Beside the watch the watch waits: LookInMs tells it when the next look
// is due after a failure, and never while all is noticed.
TEST_F(ServePolicyTest, BesideTheWatchItAsksForTheLooksItNeeds) {
  observer_.held_by_a_run = true;
  serve_.Begin(disk_, observer_);
  EXPECT_TRUE(server_.given.empty());
  EXPECT_EQ(serve_.LookInMs(), 1000);
  clock_.Advance(milliseconds(400));
  EXPECT_EQ(serve_.LookInMs(), 600);
  clock_.Advance(milliseconds(700));
  EXPECT_EQ(serve_.LookInMs(), 0);
  observer_.held_by_a_run = false;
  serve_.TablesChanged();
  EXPECT_EQ(server_.broadcasts, (std::vector<std::string>{"1"}));
  EXPECT_EQ(serve_.LookInMs(), -1);
  // The watch did its own noticing and waiting.
  EXPECT_FALSE(observer_.watching);
  EXPECT_TRUE(observer_.waited_for.empty());
  EXPECT_EQ(said_.size(), 2u);  // the address, and the failure
}

// The folders of the catalogued tracks' tables are followed, anew only
// when the catalogue names others; where they (or the start directory)
// cannot be noticed, they are looked at once a second.
TEST_F(ServePolicyTest, FoldersFollowedAndLookedAtWhenNotNoticed) {
  disk_.Write("addons/hill/TRACKS/HILL.TXT", "FNAME Hill\r\n");
  At(500, WatchEvent::Tables, [this] { Enter("TRACKS/COTE.HSC", Record("139.000", "A")); });
  At(700, WatchEvent::Written, [this] { disk_.Write("mods/TRACKS/NIGHT.TXT", "FNAME Night\r\n"); });
  At(900, WatchEvent::Key, {}, 'q');
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(observer_.tables_watched,
            (std::vector<std::vector<std::string>>{
                {"/memory/TRACKS", "/memory/addons/hill/TRACKS"},
                {"/memory/TRACKS", "/memory/addons/hill/TRACKS", "/memory/mods/TRACKS"}}));

  static const struct {
    bool start_noticed, tables_noticed;
    std::vector<int> broadcast_ms;
  } cases[] = {
      {true, true, {0}},
      {false, true, {0, 3000}},
      {true, false, {0, 3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_noticed << c.tables_noticed);
    FakeClock clock;
    const Clock::TimePoint start = clock.Now();
    FakeObserver observer(clock);
    observer.noticing = c.start_noticed;
    observer.tables_noticed = c.tables_noticed;
    FakePageServer server(clock);
    ServePolicy serve(clock, server, false, ModeLines{[](const std::string&) {}, {}});
    // A table written with no notice of it.
    observer.At(start + milliseconds(2500), WatchEvent::Timeout,
                [this] { Enter("TRACKS/COTE.HSC", Record("140.000", "B")); });
    observer.At(start + milliseconds(5500), WatchEvent::Key, {}, 'q');
    EXPECT_EQ(serve.Run(disk_, observer), 0);
    std::vector<int> at;
    for (Clock::TimePoint t : server.broadcast_at) {
      at.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(t - start).count()));
    }
    EXPECT_EQ(at, c.broadcast_ms);
    const std::size_t looks = c.start_noticed && c.tables_noticed ? 1 : 6;
    EXPECT_EQ(observer.lock_times.size(), looks);
  }
}

// Serving alone it notices the directory itself, waits for the catalogue
// a run rewrites and ends on a key that ends a watch; beside the watch it
// does neither (BesideTheWatchItAsksForTheLooksItNeeds). Either way the
// first line tells where, and a second one when others can reach it.
TEST_F(ServePolicyTest, ServingAloneNoticesAndEndsOnAKey) {
  bool watching_meanwhile = false;
  At(
      100, WatchEvent::Key,
      [this, &watching_meanwhile] { watching_meanwhile = observer_.watching; }, 'x');
  At(200, WatchEvent::Key, {}, 'q');
  At(300, WatchEvent::Tables, [this] { Enter("TRACKS/COTE.HSC", Record("139.000", "A")); });
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(watching_meanwhile);
  EXPECT_FALSE(observer_.watching);
  const std::vector<std::string> served = {kTrackCatalogue, kLogName, kLogCompanionNames[0]};
  EXPECT_EQ(observer_.waited_for, (std::vector<std::vector<std::string>>{served, served}));
  EXPECT_EQ(server_.broadcasts.size(), 1u) << "the tables event came after the key";
  EXPECT_EQ(said_, (std::vector<std::string>{
                       "Serving the tables on http://127.0.0.1:8437/ (q or Ctrl-C to stop).\r\n",
                       "\r\n"}));
  EXPECT_TRUE(errors_.empty());

  // Which addresses others reach is the server's to tell (HttpServerTest).
  for (bool reachable : {false, true}) {
    SCOPED_TRACE(reachable);
    std::vector<std::string> said;
    FakeObserver observer(clock_);
    ServePolicy serve(clock_, server_, reachable,
                      ModeLines{[&said](const std::string& line) { said.push_back(line); }, {}});
    serve.Begin(disk_, observer);
    const bool warned =
        said.size() == 2 &&
        said[1] == "Anyone who can reach this address sees every table, read-only.\r\n";
    EXPECT_EQ(warned, reachable);
    EXPECT_EQ(said.size(), reachable ? 2u : 1u);
  }
}

}  // namespace
}  // namespace zh
