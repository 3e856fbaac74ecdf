/*
 * Keeps one file number and one record buffer, and does its file work through Files. An open must
 * come first, since it picks the number the other calls use. Reading or writing a record moves the
 * next record on, so WriteNext follows whichever came last.
 */
#include "scores/score_table.h"

namespace zh {

void ScoreTable::Open(const Text& ScoreTablePath, Site where) {
  number_ = files_.LowestFreeNumber();
  files_.OpenFile(ScoreTablePath, number_, FileMode::ForRecords, kRecordLength, where);
  next_record_ = 1;
}

std::int32_t ScoreTable::FileLength(Site where) { return files_.FileLength(number_, where); }

Integer ScoreTable::RecordCount(Site where) {
  // The division drops a partial record, so 160 bytes count as 2 records.
  std::int32_t count = FileLength(where) / kRecordLength;
  return static_cast<Integer>(count > 32767 ? 32767 : count);
}

void ScoreTable::ReadRecord(int n, Site where) {
  record_buffer_ = files_.ReadRecord(number_, n, where);
  next_record_ = n + 1;
  ++reads_;
}

void ScoreTable::WriteRecord(int n, Site where) {
  files_.WriteRecord(number_, n, record_buffer_, where);
  next_record_ = n + 1;
  ++writes_;
}

void ScoreTable::WriteNext(Site where) { WriteRecord(next_record_, where); }

void ScoreTable::Flush(Site where) { files_.FlushFile(number_, where); }

void ScoreTable::CutTo(std::int32_t length, Site where) {
  files_.SetFileLength(number_, length, where);
}

bool ScoreTable::Replace(const Text& records, Site where) {
  if (!files_.ReplaceRecords(number_, records, where)) return false;
  // The record buffer stays as it was, and the whole replacement counts as one write.
  next_record_ = 1;
  ++writes_;
  return true;
}

void ScoreTable::ReadWhole(Site where) {
  // As many records as RecordCount counts at most.
  files_.ReadRecordsWhole(number_, std::size_t{32767} * kRecordLength, where);
}

bool ScoreTable::OpenToRead(const Text& ScoreTablePath, Site where) {
  number_ = files_.LowestFreeNumber();
  next_record_ = 1;
  return files_.OpenRecordsToRead(ScoreTablePath, number_, kRecordLength, where);
}

}  // namespace zh
