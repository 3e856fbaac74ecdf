// The tool without the league (zel-hisc itself, statically linked, and the
// Windows build): every call says so, and where the build with it is.

#include "league/league_store.h"

namespace zh {

namespace {

LeagueFailure NotBuilt() {
  return {LeagueFault::NotBuilt,
          "this build of zel-hisc has no league (zel-hisc-league, where installed, has it)"};
}

}  // namespace

bool LeagueBuilt() { return false; }

LeagueFailure CheckConnection(const std::string&, std::string& conninfo) {
  conninfo.clear();
  return NotBuilt();
}

std::unique_ptr<LeagueStore> OpenLeagueStore(const std::string&, LeagueFailure& failure) {
  failure = NotBuilt();
  return nullptr;
}

std::unique_ptr<LeagueListener> OpenLeagueListener(const std::string&, LeagueFailure& failure) {
  failure = NotBuilt();
  return nullptr;
}

}  // namespace zh
