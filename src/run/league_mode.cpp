/*
 * Carries out one league action per call and turns its result into a line of output and an exit
 * status. Setup and AddMember work on the league itself, through a connection string given on the
 * command line and opened by Reach. Join, Publish and leaving work on the current directory
 * instead, through the file system. Names are passed through Shown before they are printed.
 */
#include "run/league_mode.h"

#include <memory>
#include <string>

#include "league/joined_league.h"
#include "league/league_store.h"
#include "platform/platform.h"
#include "run/mode_output.h"

namespace zh {

namespace {

// A role's name as the screen shows it: what would move the cursor or
// colour the terminal shown as '?'.
std::string Shown(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return shown;
}

// Checks the connection string before anything is opened with it. On a null result the callers
// read the reason from failure, so they test failure before they use what else the call gave.
std::unique_ptr<LeagueStore> Reach(const std::string& given, LeagueFailure& failure) {
  std::string conninfo;
  failure = CheckConnection(given, conninfo);
  if (failure) return nullptr;
  return OpenLeagueStore(conninfo, failure);
}

std::string Races(int n) { return std::to_string(n) + (n == 1 ? " race" : " races"); }

int Setup(const std::string& given) {
  LeagueFailure failure;
  auto league = Reach(given, failure);
  int from = 0, to = 0;
  if (league) failure = league->Migrate(from, to);
  if (failure) return ModeFailed("the league could not be set up: " + failure.reason);
  // Equal versions mean there was nothing to do, and 0 as the version before means there was no
  // schema yet; anything else was an upgrade.
  if (from == to)
    return ModeSaid("The league's schema is up to date (version " + std::to_string(to) + ").\n");
  if (from == 0) return ModeSaid("The league's schema is made (version " + std::to_string(to) + ").\n");
  return ModeSaid("The league's schema is upgraded from version " + std::to_string(from) + " to " +
              std::to_string(to) + ".\n");
}

int AddMember(const std::string& name, const std::string& given) {
  LeagueFailure failure;
  auto league = Reach(given, failure);
  bool created = false;
  if (league) failure = league->AddMember(name, created);
  if (failure) return ModeFailed("the member could not be added: " + failure.reason);
  // Adding a member twice is not a failure, just another message.
  if (!created) return ModeSaid(Shown(name) + " is a member of the league already.\n");
  return ModeSaid(Shown(name) +
              " is a member of the league, with no password: give it one in psql"
              " (\\password), or let it in by certificate or peer authentication.\n");
}

int Join(FileSystem& fs, const std::string& given) {
  std::string member;
  if (LeagueFailure f = JoinLeague(fs, given, member))
    return ModeFailed("the league could not be joined: " + f.reason);
  std::string text = "Joined the league as " + Shown(member) + ".\n";
  // The directory is joined by now, so a failure to publish is told as a second line after the
  // joining and does not turn the whole into a failure.
  const PublishOutcome published = PublishWaiting(fs);
  text += published.failed ? published.line + "\n"
                           : "Published " + Races(published.published) + " of the race log.\n";
  return ModeSaid(text);
}

int Publish(FileSystem& fs) {
  const PublishOutcome published = PublishWaiting(fs);
  if (!published.joined) return ModeFailed("this directory has joined no league");
  if (published.failed) return ModeFailed(published.line);
  return ModeSaid("Published " + Races(published.published) + ".\n");
}

}  // namespace

int LeagueMain(const Options& options) {
  if (!LeagueBuilt()) {
    std::string conninfo;
    return ModeFailed(CheckConnection("", conninfo).reason);
  }
  const std::string& action = options.league_action;
  const std::vector<std::string>& words = options.league_operands;
  // The operands are read without a count: setup and join need one, add-member two, and the
  // options must arrive here with them.
  if (action == "setup") return Setup(words[0]);
  if (action == "add-member") return AddMember(words[0], words[1]);
  auto fs = NewFileSystem(".");
  if (action == "join") return Join(*fs, words[0]);
  if (action == "publish") return Publish(*fs);
  // What is left is taken as leaving, whatever its name, so a new action has to be tested above
  // this line.
  if (LeagueFailure f = LeaveLeague(*fs)) return ModeFailed(f.reason);
  return ModeSaid(std::string("The league is left: ") + kJoinedName +
              " is gone; the league keeps the races published.\n");
}

}  // namespace zh
