#ifndef SRC_PLATFORM_RUN_OUTCOME_H_
#define SRC_PLATFORM_RUN_OUTCOME_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zh {

// A run's outcome as it travels from the run to its watch: its error
// number, then " changed" once a table was written, " no-table" when the
// race's track has no table in the catalogue, " read LENGTH HASH" (decimal,
// 16 hexadecimal digits) for the results it read, " best" when the race
// logged is the driver's personal best, and a line end: "N\n",
// "N changed\n", "0 no-table read 1482 00c3a1f49b2e7d10\n".
std::string OutcomeText(const RunOutcome& outcome);
// The outcome the text tells; false for a text that is not one.
bool ParseOutcome(std::string_view text, RunOutcome& outcome);

}  // namespace zh

#endif  // SRC_PLATFORM_RUN_OUTCOME_H_
