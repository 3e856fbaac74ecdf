#ifndef SRC_SCORES_TOP_TEN_UPDATE_H_
#define SRC_SCORES_TOP_TEN_UPDATE_H_

#include "scores/score_table.h"

namespace zh {

// Places CarriedRecord into the open table in order of the Speed text,
// highest first, keeping at most TopCount places. The key stays the new
// record's Speed; every visited place whose Speed is at or below it takes
// the record carried so far and hands its own on. Records past TopCount are
// never changed. The finished table is written beside the file and put in
// its place, so that at every instant, a power cut's included, the file is
// the old table or the finished one; a table with other names (a link), or
// one too large to copy, is written in place from the bottom up, so that no
// kept record is ever missing from it when the run is stopped.
void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount);

}  // namespace zh

#endif  // SRC_SCORES_TOP_TEN_UPDATE_H_
