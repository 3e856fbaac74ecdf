// The league's board: what it reads, how every form shows a name (hostile
// ones above all), its chart, and the served board's life with a league
// that comes and goes, in simulated time, on a league of fakes.

#include "run/league_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_server.h"
#include "support/fake_clock.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using namespace std::chrono_literals;

// Checks the league's board from reading to serving, with no real league or network. FakeLeague
// holds races in memory; ReadBoard queries it into a Board, which the text, JSON and page forms
// then render. For the served board, ServedBoard joins BoardServe to a fake link, page server and
// clock, and Run turns it in simulated time. The tests steer it through two shared pieces of
// state, the league's down flag and the link's queued news, and judge it by the pages given, the
// lines said and the reads counted. The last test runs the built tool instead.
LeagueRace Race(const std::string& member, const std::string& track, std::int64_t lap_ms,
                std::int64_t seq, const std::string& driver = "Marco Vidal") {
  LeagueRace r;
  r.member = member;
  r.seq = seq;
  r.race.track = track;
  r.race.driver = driver;
  r.race.car = "Ferrano 412";
  r.race.lap_ms = lap_ms;
  r.race.lap_speed = "131.077";
  r.race.entered = 1'800'000'000 + seq;
  return r;
}

// A league held in memory: its races, read as the server's queries read
// them; every read counted, and a switch that makes the next reads fail.
class FakeLeague final : public LeagueStore {
 public:
  std::vector<LeagueRace> races;  // in the order published
  int reads = 0;
  bool down = false;

  // An empty failure converts to false and means success, so these calls succeed and change
  // nothing.
  LeagueFailure Member(std::string&) override { return {}; }
  LeagueFailure Version(int&, int&) override { return {}; }
  LeagueFailure Identity(std::string&) override { return {}; }
  LeagueFailure Migrate(int&, int&) override { return {}; }
  LeagueFailure AddMember(const std::string&, bool&) override { return {}; }
  LeagueFailure Publish(const std::vector<LoggedRace>&, int&) override { return {}; }

  LeagueFailure Tracks(std::vector<std::string>& titles) override {
    // Counted before the check for a lost league, so a failed read counts too. Of the queries only
    // this one counts, which makes one reading of the board one count, however many tracks it has.
    ++reads;
    if (down) return Lost();
    titles.clear();
    for (const LeagueRace& r : races)
      if (std::find(titles.begin(), titles.end(), r.race.track) == titles.end())
        titles.push_back(r.race.track);
    return {};
  }
  LeagueFailure TopTen(const std::string& track, std::vector<LeagueRace>& laps) override {
    if (down) return Lost();
    laps = OnTrack(track);
    // Stable, so that equal laps stay in the order they were published. These are laps, not
    // members: one member can take several of the ten places.
    std::stable_sort(laps.begin(), laps.end(), [](const LeagueRace& a, const LeagueRace& b) {
      return a.race.lap_ms < b.race.lap_ms;
    });
    if (laps.size() > 10) laps.resize(10);
    return {};
  }
  // The track asked for is ignored: the bests of all tracks come back, grouped by track in the
  // order of Tracks, the fastest member first in each group.
  LeagueFailure Bests(const std::string&, std::vector<LeagueBest>& bests) override {
    if (down) return Lost();
    bests.clear();
    std::vector<std::string> titles;
    Tracks(titles);
    // Takes back the count that the call to Tracks just added, so that reads holds only the
    // board's own calls.
    --reads;
    for (const std::string& t : titles) {
      std::vector<LeagueBest> of_track;
      for (const LeagueRace& r : OnTrack(t)) {
        auto b = std::find_if(of_track.begin(), of_track.end(),
                              [&](const LeagueBest& x) { return x.member == r.member; });
        // A member's first race opens an entry with a count of 1. Each further one raises the
        // count, left of the comma, and only then is its lap compared: ann's 71'000 and 70'900
        // give 2 races and a best of 70'900. An equal lap leaves the earlier race in place.
        if (b == of_track.end()) {
          of_track.push_back({r.member, t, 1, r});
        } else if (++b->races, r.race.lap_ms < b->best.race.lap_ms) {
          b->best = r;
        }
      }
      std::stable_sort(of_track.begin(), of_track.end(), [](const auto& a, const auto& b) {
        return a.best.race.lap_ms < b.best.race.lap_ms;
      });
      bests.insert(bests.end(), of_track.begin(), of_track.end());
    }
    return {};
  }
  // The limit is ignored: each race of the track becomes a point, in the order published.
  LeagueFailure Series(const std::string& track, std::size_t,
                       std::vector<LeagueSeries>& series) override {
    if (down) return Lost();
    series.clear();
    for (const LeagueRace& r : OnTrack(track)) {
      auto s = std::find_if(series.begin(), series.end(),
                            [&](const LeagueSeries& x) { return x.member == r.member; });
      // The insert may move the vector's storage, so s is taken anew from its result before the
      // point is added.
      if (s == series.end()) s = series.insert(series.end(), {r.member, {}});
      s->points.push_back({r.seq, r.race.entered, r.race.lap_ms});
    }
    // Members go by name, not by who raced first, so the series have the same order however the
    // races were published.
    std::sort(series.begin(), series.end(),
              [](const auto& a, const auto& b) { return a.member < b.member; });
    return {};
  }
  LeagueFailure Races(const std::string&, std::size_t, std::vector<LeagueRace>&) override {
    return {};
  }

 private:
  static LeagueFailure Lost() {
    return {LeagueFault::Unreachable, "the league's connection was lost (server closed)"};
  }
  std::vector<LeagueRace> OnTrack(const std::string& track) const {
    std::vector<LeagueRace> on;
    for (const LeagueRace& r : races)
      if (r.race.track == track) on.push_back(r);
    return on;
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on one byte after each find, so overlapping finds count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Board BoardOf(FakeLeague& league) {
  Board board;
  // An EXPECT, because a fatal ASSERT returns without a value and cannot stand in a function that
  // gives back a Board.
  EXPECT_FALSE(ReadBoard(league, board));
  return board;
}

TEST(LeagueBoardTest, TheBoardHasEachTracksTopTenBestsAndALinePerMember) {
  FakeLeague league;
  league.races = {Race("ann", "Oval", 71'000, 1), Race("bob", "Oval", 70'500, 2),
                  Race("ann", "Laguna Ridge", 90'000, 3), Race("ann", "Oval", 70'900, 4)};
  const Board board = BoardOf(league);
  ASSERT_EQ(2u, board.tracks.size());
  EXPECT_EQ("Oval", board.tracks[0].title);
  ASSERT_EQ(2u, board.tracks[0].bests.size());
  EXPECT_EQ("bob", board.tracks[0].bests[0].member);
  EXPECT_EQ(70'900, board.tracks[0].bests[1].best.race.lap_ms);
  EXPECT_EQ(1u, board.tracks[1].bests.size());
  EXPECT_EQ(2u, board.tracks[0].series.size());

  // The top ten lists ann twice, a line for each lap, while the bests list her once with her 2
  // races. The date is that of 1'800'000'000 seconds, the morning of 15 January 2027 in UTC.
  EXPECT_EQ("Oval\n"
            "  Top ten\n"
            "    1  70.500   bob                Marco Vidal                2027-01-15\n"
            "    2  70.900   ann                Marco Vidal                2027-01-15\n"
            "    3  71.000   ann                Marco Vidal                2027-01-15\n"
            "  Personal bests\n"
            "       70.500   bob                1 race\n"
            "       70.900   ann                2 races\n"
            "\n"
            "Laguna Ridge\n"
            "  Top ten\n"
            "    1  90.000   ann                Marco Vidal                2027-01-15\n"
            "  Personal bests\n"
            "       90.000   ann                1 race\n",
            BoardText(board));
  const std::string page = BoardPage(board);
  EXPECT_EQ(2u, Count(page, "<figure class=\"chart\""));
  // Oval's chart: ann's two laps a line, bob's one a point, each named.
  const std::string oval = page.substr(0, page.find("</figure>"));
  const std::size_t ann = oval.find("<g class=\"c0\"><title>ann</title>");
  const std::size_t bob = oval.find("<g class=\"c1\"><title>bob</title>");
  ASSERT_NE(std::string::npos, ann);
  ASSERT_NE(std::string::npos, bob);
  // The slice from ann's group to bob's holds her part alone, which needs c0 to come before c1 in
  // the page. Two laps make a line with two points; bob's single lap has nothing to join and stays
  // a point.
  EXPECT_EQ(1u, Count(oval.substr(ann, bob - ann), "<polyline"));
  EXPECT_EQ(2u, Count(oval.substr(ann, bob - ann), "<circle"));
  EXPECT_EQ(0u, Count(oval.substr(bob), "<polyline"));
  EXPECT_EQ(1u, Count(oval.substr(bob), "<circle"));
  EXPECT_NE(std::string::npos, oval.find("<li><span class=\"key c1\"></span>bob</li>"));
}

TEST(LeagueBoardTest, AnEmptyLeagueSaysSoInEveryForm) {
  FakeLeague league;
  const Board board = BoardOf(league);
  EXPECT_EQ("The league has no race yet.\n", BoardText(board));
  EXPECT_EQ("{\"tracks\":[]}\n", BoardJson(board));
  EXPECT_NE(std::string::npos, BoardPage(board).find("<p>The league has no race yet.</p>"));
}

std::string AllBytes() {
  std::string all;
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

// Names a member, a track or a driver could have: each must reach every
// form as text, never as markup, a JSON token or a terminal's control.
TEST(LeagueBoardTest, HostileNamesAreShownEscapedInEveryForm) {
  // The length of 8 keeps the NUL inside the name; from the bare literal the string would end at
  // "nul".
  const std::vector<std::string> hostile = {
      "O'Brien \"Quick\"", "'; DROP TABLE league.race; --", "<script>alert(1)</script>",
      std::string("nul\0byte", 8), "back\\slash", "\x1b[31mred\x1b[0m", AllBytes()};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(testing::PrintToString(name));
    FakeLeague league;
    // The name stands as member, track and driver at once, so each place a form shows one is
    // tried. Two races give the hostile member a line in the chart, and bob's adds a second member
    // beside it.
    league.races = {Race(name, name, 70'000, 1, name), Race(name, name, 71'000, 2, name),
                    Race("bob", name, 72'000, 3, name)};
    const Board board = BoardOf(league);
    ASSERT_EQ(1u, board.tracks.size());

    const std::string page = BoardPage(board);
    EXPECT_EQ(std::string::npos, page.find("<script"));
    // This text would appear if the name were written raw into an attribute in single quotes, with
    // the closing quote right after it.
    EXPECT_EQ(std::string::npos, page.find("DROP TABLE league.race; --'"));
    EXPECT_EQ(std::string::npos, page.find("style=\""));
    for (char c : page) EXPECT_FALSE(c == '\0' || c == '\x1b') << "a control byte in the page";
    // True for the script name and for AllBytes, which holds each byte value once.
    if (name.find('<') != std::string::npos) {
      EXPECT_NE(std::string::npos, page.find("&lt;"));
    }

    const std::string json = BoardJson(board);
    // Read as unsigned, so that the bytes of UTF-8 letters count as 0x80 and above rather than as
    // negative. The newline is let through because the output ends with one.
    for (unsigned char c : json) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
    // Every quote in the JSON is a token's or escaped: the strings close
    // where they should, so each name's quote comes escaped.
    if (name.find('"') != std::string::npos) {
      EXPECT_NE(std::string::npos, json.find("\\\""));
    }
    // Searching for the char finds a NUL inside the string; a search for a C string would stop at
    // it.
    if (name.find('\0') != std::string::npos) {
      EXPECT_NE(std::string::npos, json.find("\\u0000"));
    }
    if (name.find('\\') != std::string::npos) {
      EXPECT_NE(std::string::npos, json.find("\\\\"));
    }

    const std::string text = BoardText(board);
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
  }
}

TEST(LeagueBoardTest, AMembersNameThatIsNotUtf8IsShownWithReplacements) {
  FakeLeague league;
  league.races = {Race("ok\xC3\xA9\xFF\xC3", "Oval", 70'000, 1)};
  const Board board = BoardOf(league);
  // C3 A9 is a whole "é" and stays. FF can never stand in UTF-8, and the last C3 lacks the byte it
  // announces, so each becomes one U+FFFD, the bytes EF BF BD.
  EXPECT_NE(std::string::npos,
            BoardJson(board).find("\"ok\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\""));
  // A track's title is code page 437, as the logs hold it: 0x93 is "ô".
  league.races = {Race("ann", "C\x93te", 70'000, 1)};
  EXPECT_NE(std::string::npos, BoardPage(BoardOf(league)).find("<h2>C\xC3\xB4te</h2>"));
}

TEST(LeagueBoardTest, TheRetryWaitsTwiceAsLongEachTimeUpToHalfAMinute) {
  FakeClock clock;
  BoardRetry retry(clock);
  // Before any failure there is nothing to wait for: the first try is made at once.
  EXPECT_EQ(0, retry.WaitMs());
  std::vector<int> waits;
  for (int i = 0; i < 7; ++i) {
    retry.Failed();
    waits.push_back(retry.WaitMs());
  }
  // The clock stands still in the loop, so each value is the full wait just set. The sixth would
  // be 32000 and is held at 30000.
  EXPECT_EQ((std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}), waits);
  clock.Advance(29'999ms);
  EXPECT_EQ(1, retry.WaitMs());
  clock.Advance(1ms);
  EXPECT_EQ(0, retry.WaitMs());
  // A success forgets the failures, so the next one waits 1000 again and not 30000.
  retry.Reached();
  retry.Failed();
  EXPECT_EQ(1000, retry.WaitMs());
}

// The news of a league of fakes: what a test queues, or a lost connection.
class FakeListener final : public LeagueListener {
 public:
  // Keeps references, so that news queued or a league taken down later reaches a listener that is
  // already open.
  FakeListener(FakeClock& clock, std::vector<std::string>& news, bool& down)
      : clock_(clock), news_(news), down_(down) {}
  LeagueFailure Wait(int timeout_ms, std::vector<std::string>& tracks) override {
    if (down_) return {LeagueFault::Unreachable, "the league's connection was lost (gone)"};
    tracks = std::move(news_);
    // A moved-from vector has no promised content; clearing it makes sure that news is delivered
    // once.
    news_.clear();
    // With no news the whole timeout passes at once on the fake clock. News, or a lost connection,
    // comes back without any time passing.
    if (tracks.empty()) clock_.Advance(std::chrono::milliseconds(timeout_ms));
    return {};
  }

 private:
  FakeClock& clock_;
  std::vector<std::string>& news_;
  bool& down_;
};

class FakeLink final : public LeagueLink {
 public:
  FakeLink(FakeClock& clock, FakeLeague& league) : clock_(clock), league_(league) {}
  std::unique_ptr<LeagueStore> Store(LeagueFailure& failure) override {
    if (league_.down) {
      failure = {LeagueFault::Unreachable, "the league cannot be reached (timeout expired)"};
      return nullptr;
    }
    // The caller owns and may destroy the store it gets, so it is given a thin wrapper and the
    // league itself lives on.
    return std::make_unique<Borrowed>(league_);
  }
  std::unique_ptr<LeagueListener> Listener(LeagueFailure& failure) override {
    // Counted before the check, so failed tries count as well; the test of a lost league measures
    // the retries by it.
    ++opened;
    if (league_.down) {
      failure = {LeagueFault::Unreachable, "the league cannot be reached (timeout expired)"};
      return nullptr;
    }
    // The listener refers to this link's news and the league's flag, so both must outlive it.
    return std::make_unique<FakeListener>(clock_, news, league_.down);
  }
  std::vector<std::string> news;
  int opened = 0;

 private:
  // The one league behind every connection.
  class Borrowed final : public LeagueStore {
   public:
    // Passes each call on and holds no state of its own, so that races, reads and the down flag
    // are the same behind every connection.
    explicit Borrowed(FakeLeague& l) : l_(l) {}
    LeagueFailure Member(std::string& m) override { return l_.Member(m); }
    LeagueFailure Version(int& a, int& b) override { return l_.Version(a, b); }
    LeagueFailure Identity(std::string& id) override { return l_.Identity(id); }
    LeagueFailure Migrate(int& a, int& b) override { return l_.Migrate(a, b); }
    LeagueFailure AddMember(const std::string& n, bool& c) override { return l_.AddMember(n, c); }
    LeagueFailure Publish(const std::vector<LoggedRace>& r, int& a) override {
      return l_.Publish(r, a);
    }
    LeagueFailure Tracks(std::vector<std::string>& t) override { return l_.Tracks(t); }
    LeagueFailure TopTen(const std::string& t, std::vector<LeagueRace>& l) override {
      return l_.TopTen(t, l);
    }
    LeagueFailure Bests(const std::string& t, std::vector<LeagueBest>& b) override {
      return l_.Bests(t, b);
    }
    LeagueFailure Series(const std::string& t, std::size_t n,
                         std::vector<LeagueSeries>& s) override {
      return l_.Series(t, n, s);
    }
    LeagueFailure Races(const std::string& t, std::size_t n, std::vector<LeagueRace>& r) override {
      return l_.Races(t, n, r);
    }

   private:
    FakeLeague& l_;
  };
  FakeClock& clock_;
  FakeLeague& league_;
};

class FakePageServer final : public PageServer {
 public:
  std::string Where() const override { return "127.0.0.1:8437"; }
  void Give(std::shared_ptr<const ServedPages> pages) override { given.push_back(pages); }
  void Broadcast(const std::string& data) override { broadcasts.push_back(data); }
  // Needs a page to have been given, since back() on an empty vector is undefined; the tests
  // assert the number given before they call it.
  const std::string& page() const { return given.back()->page; }
  std::vector<std::shared_ptr<const ServedPages>> given;
  std::vector<std::string> broadcasts;
};

// The order of the members matters: link is built from clock and league, and board from clock,
// link and server, so each must come after what it uses. Destruction runs the other way and takes
// board first.
struct ServedBoard {
  FakeClock clock;
  FakeLeague league;
  FakeLink link{clock, league};
  FakePageServer server;
  std::vector<std::string> said;
  // Both kinds of line land in said, in the order spoken. The lambdas hold this, so a ServedBoard
  // must stay where it was built.
  BoardServe board{clock, link, server,
                   ModeLines{[this](const std::string& s) { said.push_back(s); },
                             [this](const std::string& s) { said.push_back(s); }}};

  // Turns as the serve's loop makes them, the caller's waits passing in
  // simulated time, for this long.
  void Run(std::chrono::milliseconds span) {
    const auto end = clock.Now() + span;
    while (clock.Now() < end) {
      // Time passes in two places: inside the turn, when the listener waits, and here, by the wait
      // that the turn asks of its caller. The last turn may carry the clock a little past the end.
      const int wait = board.Turn(200);
      clock.Advance(std::chrono::milliseconds(wait));
    }
  }
};

TEST(BoardServeTest, TheBoardIsReadAgainOnNewsAndOnlyThen) {
  ServedBoard s;
  s.league.races = {Race("ann", "Oval", 71'000, 1)};
  s.Run(1s);
  ASSERT_EQ(1u, s.server.given.size());
  EXPECT_EQ(1, s.league.reads);
  EXPECT_NE(std::string::npos, s.server.page().find("71.000"));
  // No news, no reading: the league is never polled.
  s.Run(60s);
  EXPECT_EQ(1, s.league.reads);

  s.league.races.push_back(Race("bob", "Oval", 70'200, 2));
  // The race alone would go unnoticed, as the minute without a read has shown; it is the news of
  // its track that brings the second read.
  s.link.news = {"Oval"};
  s.Run(1s);
  EXPECT_EQ(2, s.league.reads);
  ASSERT_EQ(2u, s.server.given.size());
  EXPECT_NE(std::string::npos, s.server.page().find("70.200"));
  EXPECT_EQ(2u, s.server.broadcasts.size());
  EXPECT_EQ(std::string::npos, s.server.page().find("class=\"stale\""));
}

TEST(BoardServeTest, ALostLeagueLeavesTheLastBoardMarkedStaleAndIsTriedAgain) {
  ServedBoard s;
  s.league.races = {Race("ann", "Oval", 71'000, 1)};
  s.Run(1s);
  s.league.down = true;
  // Shorter than the first wait of a second, so the stale page is seen before any new try.
  s.Run(100ms);
  ASSERT_EQ(2u, s.server.given.size());
  EXPECT_NE(std::string::npos, s.server.page().find("class=\"stale\""));
  EXPECT_NE(std::string::npos, s.server.page().find("71.000"));  // the board as last read
  const int opened = s.link.opened;

  // Down for a minute: tried again 1 s after the loss, then 2, 4, 8 and
  // 16 s after each failed try; said once.
  s.Run(60s);
  // The tries fall 1, 3, 7, 15 and 31 seconds after the loss. The next wait is the longest, 30
  // seconds, so a sixth would come at 61, after this run has ended.
  EXPECT_EQ(opened + 5, s.link.opened);
  EXPECT_EQ(1, std::count_if(s.said.begin(), s.said.end(), [](const std::string& line) {
              return line.find("tried again") != std::string::npos;
            }));
  // The failed tries give no new page: the stale one stays as it was.
  EXPECT_EQ(2u, s.server.given.size());
  EXPECT_TRUE(s.board.stale());

  // Back: live at the next try (within 30 s), and said so.
  s.league.down = false;
  s.league.races.push_back(Race("bob", "Oval", 70'200, 2));
  // One second more than the longest wait, so a try is sure to fall within it. No news was queued
  // for bob's race: connecting again is enough to have the board read anew.
  s.Run(31s);
  EXPECT_FALSE(s.board.stale());
  EXPECT_EQ(std::string::npos, s.server.page().find("class=\"stale\""));
  EXPECT_NE(std::string::npos, s.server.page().find("70.200"));
  EXPECT_NE(std::string::npos, s.said.back().find("reached again"));
}

TEST(BoardServeTest, ALeagueNeverReachedGivesAPageThatSaysSo) {
  ServedBoard s;
  s.league.down = true;
  s.Run(1s);
  ASSERT_EQ(1u, s.server.given.size());
  EXPECT_NE(std::string::npos, s.server.page().find("The league could not be read"));
  // Even with nothing ever read, the JSON holds a valid board with an empty list of tracks.
  EXPECT_NE(std::string::npos, s.server.given.back()->json.find("{\"tracks\":[]}"));
}

// zel-hisc itself has no league: the board's options say so, in one line.
TEST(LeagueBoardTest, ABuildWithoutTheLeagueSaysSo) {
  if (LeagueBuilt()) GTEST_SKIP() << "this build has the league";
  test::TempDir dir;
  std::vector<std::vector<std::string>> asked = {{"--show", "--league"},
                                                 {"--show", "--league", "--json"}};
  // A build without the server says that first.
  if (HttpServerBuilt()) asked.push_back({"--serve", "--league", ":0"});
  for (const auto& arguments : asked) {
    SCOPED_TRACE(arguments.back());
    test::ToolOptions options;
    options.arguments = arguments;
    options.timeout_seconds = 60;
    const test::ToolRun run = test::RunTool(dir.path(), options);
    EXPECT_EQ(1, run.status);
    // The refusal goes to the error stream alone, so that with --json a program reading the output
    // is not handed a sentence.
    EXPECT_EQ("", run.output);
    EXPECT_EQ(
        "zel-hisc: this build of zel-hisc has no league (zel-hisc-league, where installed, has it)\n",
        run.error);
  }
}

}  // namespace
}  // namespace zh
