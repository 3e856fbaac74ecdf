// A build without the league (the Windows one): every call says so.

#include "league/league_store.h"

namespace zh {

namespace {

LeagueFailure NotBuilt() {
  return {LeagueFault::NotBuilt, "this build of zel-hisc has no league"};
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
