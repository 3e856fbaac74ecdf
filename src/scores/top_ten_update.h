#ifndef SRC_SCORES_TOP_TEN_UPDATE_H_
#define SRC_SCORES_TOP_TEN_UPDATE_H_

#include "scores/score_table.h"

namespace zh {

// Places CarriedRecord into the open table in order of the Speed text,
// highest first, keeping at most TopCount places. The key stays the new
// record's Speed; every visited place whose Speed is at or below it takes
// the record carried so far and hands its own on. Records past TopCount are
// never touched. The table is written from the bottom up and flushed to
// the disk, so no kept record is ever missing from the file.
void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount);

}  // namespace zh

#endif  // SRC_SCORES_TOP_TEN_UPDATE_H_
