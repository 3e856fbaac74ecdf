#include "scores/top_ten_update.h"

namespace zh {

void UpdateTopTen(ScoreTable& table, Text& CarriedRecord, Integer TopCount) {
  if (table.FileLength() == 0) {
    table.RecordBuffer = CarriedRecord;
    table.WriteRecord(1);
    return;
  }
  const Text key = FieldOf(CarriedRecord, kSpeed);
  Integer r = 0;
  const Integer n = table.RecordCount();
  while (r != TopCount && r != n) {
    ++r;
    table.ReadRecord(r);
    if (CompareText(key, table.Field(kSpeed)) >= 0) {
      Text kept = table.RecordBuffer;
      table.RecordBuffer = CarriedRecord;
      CarriedRecord = kept;
      table.WriteRecord(r);
    }
  }
  if (r < TopCount) {
    table.RecordBuffer = CarriedRecord;
    table.WriteNext();
  }
}

}  // namespace zh
