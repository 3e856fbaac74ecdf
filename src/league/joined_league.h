#ifndef SRC_LEAGUE_JOINED_LEAGUE_H_
#define SRC_LEAGUE_JOINED_LEAGUE_H_

// The league a directory joined, and publishing the log's races to it.

#include <memory>
#include <string>

#include "league/league_store.h"
#include "platform/platform.h"

namespace zh {

// The joined connection, as the player gave it (never a password), one
// line in a file beside the log.
constexpr char kJoinedName[] = "ZEL-HISC.LGE";

// Joins the league: checks the connection (CheckConnection), reaches the
// server as the member, checks the league's version, then keeps the
// connection in kJoinedName, replaced whole, with the league's identity
// (by which the log marks what it published there). member is the role the
// server knows the player by.
LeagueFailure JoinLeague(FileSystem& fs, const std::string& given, std::string& member);
// Forgets the joined league: kJoinedName goes. NotJoined when there is none.
LeagueFailure LeaveLeague(FileSystem& fs);

// The joined connection as the player gave it, checked again; NotJoined
// when the directory joined none. conninfo is what libpq is given.
LeagueFailure JoinedConnection(FileSystem& fs, std::string& given, std::string& conninfo);

// Whether the directory may have joined a league, from its entries as the
// run last read them when it did (no call of the system), else looked at.
bool LeagueMayBeJoined(FileSystem& fs);

// The joined league, opened for the board or for publishing; null with
// failure set (NotJoined, Unreachable, ...).
std::unique_ptr<LeagueStore> OpenJoinedLeague(FileSystem& fs, LeagueFailure& failure);
std::unique_ptr<LeagueListener> OpenJoinedListener(FileSystem& fs, LeagueFailure& failure);

// What publishing came to.
struct PublishOutcome {
  bool joined = false;  // the directory joined a league
  int published = 0;    // races the league took now
  int waiting = 0;      // races of the log still waiting for the league
  bool failed = false;  // the league or the log failed; line says why
  std::string line;     // what the screen says, "" for nothing
};

// Publishes every race of the log that the joined league does not have
// yet, in batches, each one transaction on the server then marked in the
// log; a run cut off between the two publishes nothing twice, as the
// league takes a race it has as a no-op. A league that cannot be reached
// costs at most its connect timeout (2 s) and one line; the races wait in
// the log for the next run. Nothing here raises or writes the tables.
PublishOutcome PublishWaiting(FileSystem& fs);

// Whether races of the log wait for the joined league, by the log's marks
// alone (no call of the league); false when the directory joined none or
// the log cannot tell.
bool RacesWaiting(FileSystem& fs);

}  // namespace zh

#endif  // SRC_LEAGUE_JOINED_LEAGUE_H_
