#ifndef SRC_LEAGUE_LEAGUE_STORE_H_
#define SRC_LEAGUE_LEAGUE_STORE_H_

// The league: every member's races in one PostgreSQL database that many
// machines reach, behind calls that know nothing of its language. Every
// value goes to the server as a bound parameter; role names go through
// the server's own quoting (format('%I')).
//
// How the pieces fit:
//   league_schema.h     the versioned migrations, run in order by Migrate
//   league_store.h      this interface: the owner's setup, a member's
//                       publishing, the board's reads, the wait for laps
//   pq_league_store.cpp the interface on libpq, in zel-hisc-league alone
//                       (linked dynamically against libpq); every other
//                       build has no_league_store.cpp, which says so
//   joined_league.h     the league a directory joined (ZEL-HISC.LGE beside
//                       the log), opening it, and the publishing of every
//                       race of the log not yet published to it, once
// The run and the watch publish after the log records the race (the run's
// hook in run/main_sequence.cpp, the owner's and the member's commands in
// run/league_mode.cpp); the board (--show --league, --serve --league)
// opens the joined league with OpenJoinedLeague and reads it through
// Tracks, TopTen, Bests, Series and Races; --serve waits for new laps with
// OpenJoinedListener's LeagueListener (LISTEN/NOTIFY), never polling.
// Tests that reach a server link the store's objects (the CMake target
// zel_hisc_league_store) and run zel-hisc-league, as zel_hisc_league_tests
// does, on the one server of tests/support/postgres_server.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/log_store.h"

namespace zh {

// Why a call to the league failed, in the words its one line gives. None
// of them holds the connection's text or any secret.
enum class LeagueFault {
  None,
  Unreachable,  // no server answered in the connect timeout, or it went
  Refused,      // the server refused the login, or the member the write
  Password,     // the connection holds a password, which it must not
  Invalid,      // the connection cannot be read
  NoSchema,     // no league there yet, or one of a later version
  NotJoined,    // this directory has joined no league
  NotBuilt,     // this build has no league
  Other
};

struct LeagueFailure {
  LeagueFault fault = LeagueFault::None;
  std::string reason;  // "" for None
  explicit operator bool() const { return fault != LeagueFault::None; }
};

// A race as the league keeps it: the member who published it (the role it
// logged in as) and the race as the member's log holds it. seq is the
// order of publishing across the league (larger is later).
struct LeagueRace {
  std::string member;
  LoggedRace race;
  std::int64_t seq = 0;
};

// A member's best lap on a track, over the races with a lap time.
struct LeagueBest {
  std::string member;
  std::string track;
  int races = 0;    // every race of the member on the track
  LeagueRace best;  // the race of the best lap (the earliest of equals)
};

// A member's races on a track in the order published: a line of a chart.
struct LeaguePoint {
  std::int64_t seq = 0;
  std::int64_t entered = 0;  // seconds since 1970 (UTC); 0 unknown
  std::int64_t lap_ms = 0;   // 0: no lap time
};
struct LeagueSeries {
  std::string member;
  std::vector<LeaguePoint> points;
};

// One connection to the league. Each call is one transaction.
class LeagueStore {
 public:
  virtual ~LeagueStore() = default;

  // The member this connection is: the role it logged in as.
  virtual LeagueFailure Member(std::string& member) = 0;
  // The schema's version on the server (0: none) and the one this build
  // makes; a league's identity, told apart from any other league's.
  virtual LeagueFailure Version(int& on_server, int& built) = 0;
  virtual LeagueFailure Identity(std::string& id) = 0;

  // The owner's: makes or upgrades the schema, each migration once, in
  // order, in one transaction; from and to are the versions.
  virtual LeagueFailure Migrate(int& from, int& to) = 0;
  // The owner's: a LOGIN role of that name in the members' group, with no
  // password. created is false when the member was one already.
  virtual LeagueFailure AddMember(const std::string& name, bool& created) = 0;

  // A member's: the races under the member's own name, all or none; a
  // race published already (the same member and print) is left as it is.
  // added counts the new ones.
  virtual LeagueFailure Publish(const std::vector<LoggedRace>& races, int& added) = 0;

  // The board's reads.
  // The titles of the tracks with races, in the order first published.
  virtual LeagueFailure Tracks(std::vector<std::string>& titles) = 0;
  // The ten fastest laps on the track across the members, fastest first
  // (of equal laps the earlier published first).
  virtual LeagueFailure TopTen(const std::string& track, std::vector<LeagueRace>& laps) = 0;
  // Each member's best lap on each track (track "" for every track),
  // ordered by track as Tracks gives them, then fastest first.
  virtual LeagueFailure Bests(const std::string& track, std::vector<LeagueBest>& bests) = 0;
  // The track's races, a series per member in the order published; the
  // newest of each member, or all when newest is 0. Members by name.
  virtual LeagueFailure Series(const std::string& track, std::size_t newest,
                               std::vector<LeagueSeries>& series) = 0;
  // The track's newest races across the members, newest first (all when
  // newest is 0).
  virtual LeagueFailure Races(const std::string& track, std::size_t newest,
                              std::vector<LeagueRace>& races) = 0;
};

// A connection that waits for the league's news: each publish that adds
// races tells the listeners of the tracks it touched (NOTIFY on the
// channel kLeagueChannel, the track's title in hexadecimal).
class LeagueListener {
 public:
  virtual ~LeagueListener() = default;
  // Waits up to timeout_ms for news; tracks gets the titles of the tracks
  // with new races (each once), empty on a timeout. A failure means the
  // connection is gone: open a new listener.
  virtual LeagueFailure Wait(int timeout_ms, std::vector<std::string>& tracks) = 0;
};

constexpr char kLeagueChannel[] = "league_race";

// Whether this build has the league at all.
bool LeagueBuilt();

// Checks a connection as a player gives it (a service name, "service=...",
// "key=value ..." or a postgresql:// URI): one that holds a password, or
// cannot be read, is refused, in words that do not repeat it. A bare word
// is a service name. On success, conninfo is what libpq is given: the
// connection with connect_timeout=2 added unless it says otherwise.
LeagueFailure CheckConnection(const std::string& given, std::string& conninfo);

// Opens a connection to the league (CheckConnection's conninfo). Null with
// failure set when it cannot be had within the connect timeout.
std::unique_ptr<LeagueStore> OpenLeagueStore(const std::string& conninfo, LeagueFailure& failure);
// The same for a listener, listening before it returns.
std::unique_ptr<LeagueListener> OpenLeagueListener(const std::string& conninfo,
                                                   LeagueFailure& failure);

}  // namespace zh

#endif  // SRC_LEAGUE_LEAGUE_STORE_H_
