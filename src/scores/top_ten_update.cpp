#include "scores/top_ten_update.h"

#include <vector>

namespace zh {

void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount) {
  if (table.FileLength() == 0) {
    table.SetRecordBuffer(CarriedRecord);
    table.WriteRecord(1);
    table.Flush();
    return;
  }
  // The places are read first and the moves worked out in memory; the
  // writes then go from the bottom up, the last one first. A full table's
  // dropped record is first kept past the end of the file, which is cut
  // back once every place is written. So at every instant the file holds
  // every record it held before (one may stand twice), or it is the
  // finished table; a full disk fails before anything has moved.
  struct Move {
    int place;
    Text record;
  };
  std::vector<Move> moves;
  const Text key = FieldOf(CarriedRecord, kSpeed);
  const std::int32_t length = table.FileLength();
  Integer r = 0;
  const Integer n = table.RecordCount();
  while (r != TopCount && r != n) {
    ++r;
    table.ReadRecord(r);
    if (CompareText(key, table.Field(kSpeed)) >= 0) {
      moves.push_back(Move{r, CarriedRecord});
      CarriedRecord = table.RecordBuffer();
    }
  }
  if (moves.empty() && r == TopCount) return;
  // The record the update leaves out (or appends) goes first: appended as
  // record r + 1, or kept as a spare beyond every byte of a full table, a
  // trailing piece included.
  const bool full = r == TopCount;
  const bool piece = length % kRecordLength != 0;
  const int last = full ? n + (piece ? 2 : 1) : r + 1;
  moves.push_back(Move{last, CarriedRecord});
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    table.SetRecordBuffer(move->record);
    table.WriteRecord(move->place);
    // The first write is on the disk before any place is overwritten, so
    // that not even a power cut can lose the record it keeps.
    if (move == moves.rbegin() && moves.size() > 1) table.Flush();
  }
  if (full) table.CutTo(length);
  table.Flush();
}

}  // namespace zh
