#include "scores/top_ten_update.h"

#include <vector>

namespace zh {

namespace {

// A table up to this size is written anew beside itself and put in its
// place; a larger one, which only damage or another tool makes, is changed
// in place rather than copied whole.
constexpr std::int32_t kLargestReplaced = 64 * 1024;

struct Move {
  int place;
  Text record;
};

// The moves written in the file itself, from the bottom up, the last one
// first: at every instant that a kill leaves, the file holds every record
// it held before (one may stand twice) or it is the finished table. A full
// table's dropped record is first kept past the end of the file, which is
// cut back once every place is on the disk.
void WriteInPlace(ScoreTable& table, std::vector<Move>& moves, bool full, std::int32_t length) {
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    table.SetRecordBuffer(move->record);
    table.WriteRecord(move->place);
    // The first write is on the disk before any place is overwritten.
    if (move == moves.rbegin() && moves.size() > 1) table.Flush();
  }
  if (full) {
    table.Flush();
    table.CutTo(length);
  }
  table.Flush();
}

}  // namespace

void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount) {
  // The places are read first and the moves worked out in memory.
  std::vector<Move> moves;
  std::vector<Text> records;  // as read
  const Text key = FieldOf(CarriedRecord, kSpeed);
  const std::int32_t length = table.FileLength();
  const Integer n = table.RecordCount();
  Integer r = 0;
  while (r != TopCount && r != n) {
    ++r;
    table.ReadRecord(r);
    records.push_back(table.RecordBuffer());
    if (CompareText(key, table.Field(kSpeed)) >= 0) {
      moves.push_back(Move{r, CarriedRecord});
      CarriedRecord = table.RecordBuffer();
    }
  }
  if (moves.empty() && r == TopCount) return;
  const bool full = r == TopCount;
  if (length <= kLargestReplaced) {
    // The finished table: every record read with the moves made, the new
    // record at the end when the table is not full, the records past the
    // top as they are; a trailing piece shorter than a record goes.
    for (int place = r + 1; place <= n; ++place) {
      table.ReadRecord(place);
      records.push_back(table.RecordBuffer());
    }
    for (const Move& move : moves) records[static_cast<std::size_t>(move.place - 1)] = move.record;
    if (!full) records.push_back(CarriedRecord);
    Text bytes;
    for (const Text& record : records) bytes += record;
    if (table.Replace(bytes)) return;
  }
  // In place: the record left out (or appended) first, appended as record
  // r + 1, or kept as a spare beyond every byte of a full table, a
  // trailing piece included.
  const bool piece = length % kRecordLength != 0;
  moves.push_back(Move{full ? n + (piece ? 2 : 1) : r + 1, CarriedRecord});
  WriteInPlace(table, moves, full, length);
}

}  // namespace zh
