#ifndef SRC_RACE_RACE_STATISTICS_H_
#define SRC_RACE_RACE_STATISTICS_H_

#include "race/race_summary.h"
#include "services/console.h"

namespace zh {

// The mph to km/h factor: the single-precision value of 1.6093, as a double.
extern const double KmhFactor;

// The km/h figure of a mph speed text, cut (not rounded) to three places
// after the point. Raises 6 or 13 as ParseNumber does, and 6 when the
// product leaves the double range.
Text KmhText(const Text& speed, Site where = Site::Here());

// The driver's statistics block, the last output of a run. Placement is the
// listed row of the new entry, 0 when it was not listed.
void PrintRaceStatistics(Console& console, const RaceSummary& summary, Integer Placement,
                         Integer TopCount);

}  // namespace zh

#endif  // SRC_RACE_RACE_STATISTICS_H_
