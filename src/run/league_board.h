#ifndef SRC_RUN_LEAGUE_BOARD_H_
#define SRC_RUN_LEAGUE_BOARD_H_

// The league's board: per track, the top ten across the members, each
// member's personal best and a chart of every member's laps. Read from the
// league (read-only: nothing here writes a table or the league), then
// rendered as text, JSON or a page; and the served board, kept live by the
// league's notifications, with its retry when the league cannot be reached.

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "league/league_store.h"
#include "run/options.h"
#include "run/serve_policy.h"
#include "run/watch.h"

namespace zh {

// A member's newest races on a track that its line of the chart shows.
constexpr std::size_t kBoardChartRaces = 50;

struct BoardTrack {
  std::string title;  // code page 437, as the members' logs hold it
  std::vector<LeagueRace> top_ten;
  std::vector<LeagueBest> bests;     // fastest first
  std::vector<LeagueSeries> series;  // a line per member, by name
};

struct Board {
  std::vector<BoardTrack> tracks;  // in the order first published
};

// Reads the whole board, a call of the store per part.
LeagueFailure ReadBoard(LeagueStore& store, Board& board);

// The board for the terminal: UTF-8 lines, every control byte shown as '?'.
std::string BoardText(const Board& board);
// The board as JSON: {"tracks":[{"title","top_ten","bests","series"}]}.
// Track, driver and car are code page 437 made UTF-8, members UTF-8 as the
// league gives them (a byte that is not UTF-8 as U+FFFD).
std::string BoardJson(const Board& board);

// How the page is made: served (style and script from the server's
// paths), and a line above the board when it is stale ("" for none).
struct BoardPageForm {
  bool served = false;
  std::string stale;
};
std::string BoardPage(const Board& board, const BoardPageForm& form = {});
// The board's style, beside the view's.
std::string BoardStyle();

// When the served board tries the league again after a failure: 1 s, then
// twice as long each time up to 30 s; at once after it was reached.
class BoardRetry {
 public:
  explicit BoardRetry(Clock& clock) : clock_(clock), due_(clock.Now()) {}
  void Failed();
  void Reached();
  // Milliseconds until the next try, 0 when it is due.
  int WaitMs() { return MillisecondsUntil(clock_, due_); }

 private:
  Clock& clock_;
  Clock::TimePoint due_;
  int delay_ms_ = 0;
};

// How the served board reaches the league: the joined league in the tool,
// fakes in tests.
class LeagueLink {
 public:
  virtual ~LeagueLink() = default;
  virtual std::unique_ptr<LeagueStore> Store(LeagueFailure& failure) = 0;
  virtual std::unique_ptr<LeagueListener> Listener(LeagueFailure& failure) = 0;
};

// The served board: listens first, then reads the board and gives the
// server its pages; reads again only when the league tells of new races.
// A league lost or not reached keeps the last board on the pages, marked
// stale, says so once, and is tried again as BoardRetry says.
class BoardServe {
 public:
  BoardServe(Clock& clock, LeagueLink& link, PageServer& server,
             ModeLines lines = StandardLines());

  // One turn: connects when due, or waits up to listen_ms for news and
  // reads the board again on news. Gives how long the caller may wait
  // (for keys) before the next turn.
  int Turn(int listen_ms);

  bool stale() const { return stale_; }

 private:
  bool Connect();
  bool Read();
  void Lost(const LeagueFailure& failure);
  void Give();

  LeagueLink& link_;
  PageServer& server_;
  ModeLines lines_;
  BoardRetry retry_;
  std::unique_ptr<LeagueStore> store_;
  std::unique_ptr<LeagueListener> listener_;
  Board board_;
  bool read_once_ = false;
  bool stale_ = false;
  std::string why_;  // why it is stale
  long version_ = 0;
  std::shared_ptr<const ServedPages> pages_;
};

// --show --league: the joined league's board in the form asked for. One
// line and 1 when the league cannot be read.
int ShowLeagueMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_LEAGUE_BOARD_H_
