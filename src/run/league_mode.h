#ifndef SRC_RUN_LEAGUE_MODE_H_
#define SRC_RUN_LEAGUE_MODE_H_

#include "run/options.h"

namespace zh {

// --league ACTION: the owner's setup (the schema made or upgraded) and
// add-member, a player's join, leave and publish. The exit status.
int LeagueMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_LEAGUE_MODE_H_
