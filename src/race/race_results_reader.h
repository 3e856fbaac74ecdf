#ifndef SRC_RACE_RACE_RESULTS_READER_H_
#define SRC_RACE_RACE_RESULTS_READER_H_

#include "race/race_summary.h"
#include "services/files.h"

namespace zh {

// Reads every line of "results.txt" and cuts all fields but DriverDetail.
// A file without the expected layout raises 5 at the first cut that fails.
void ReadRaceSummary(Files& files, RaceSummary& summary);

// Sets DriverDetail from the first line of "results.txt" that contains
// DriverName.
void FindDriverDetail(Files& files, RaceSummary& summary);

}  // namespace zh

#endif  // SRC_RACE_RACE_RESULTS_READER_H_
