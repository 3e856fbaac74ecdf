#include "scores/top_ten_update.h"

#include <vector>

namespace zh {

void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount) {
  if (table.FileLength() == 0) {
    table.RecordBuffer = CarriedRecord;
    table.WriteRecord(1);
    table.Flush();
    return;
  }
  // The places are read first and the moves worked out in memory; the
  // writes then go from the bottom up, the append first. So every record
  // that the update keeps is in the file at every instant: an interruption
  // leaves one record twice, never one missing, and a full disk fails
  // before anything has moved.
  struct Move {
    Integer place;
    Text record;
  };
  std::vector<Move> moves;
  const Text key = FieldOf(CarriedRecord, kSpeed);
  Integer r = 0;
  const Integer n = table.RecordCount();
  while (r != TopCount && r != n) {
    ++r;
    table.ReadRecord(r);
    if (CompareText(key, table.Field(kSpeed)) >= 0) {
      moves.push_back(Move{r, CarriedRecord});
      CarriedRecord = table.RecordBuffer;
    }
  }
  if (r < TopCount) moves.push_back(Move{static_cast<Integer>(r + 1), CarriedRecord});
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    table.RecordBuffer = move->record;
    table.WriteRecord(move->place);
  }
  if (!moves.empty()) table.Flush();
}

}  // namespace zh
