#ifndef SRC_SCORES_TOP_TEN_LISTING_H_
#define SRC_SCORES_TOP_TEN_LISTING_H_

#include "scores/score_table.h"
#include "services/console.h"

namespace zh {

// Prints the table as it stands: a title, a rule, a row per record (row 1
// light cyan, the new entry blinking yellow, the rest light grey) and a
// closing rule. Sets Placement to the row shown as the new entry (0 when
// none); Highlighted keeps a second identical row from being shown so.
void ListTopTen(Console& console, ScoreTable& table, const Text& NewRecord, const Text& TrackName,
                Integer TopCount, bool& Highlighted, Integer& Placement);

// A row number in two positions, "%" and the digits when it has three or more.
Text RowNumber(int row);

}  // namespace zh

#endif  // SRC_SCORES_TOP_TEN_LISTING_H_
