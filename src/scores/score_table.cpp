#include "scores/score_table.h"

namespace zh {

void ScoreTable::Open(const Text& ScoreTablePath, Site where) {
  number_ = files_.LowestFreeNumber();
  files_.OpenFile(ScoreTablePath, number_, FileMode::ForRecords, kRecordLength, where);
  next_record_ = 1;
  whole_.clear();
  read_whole_ = false;
}

std::int32_t ScoreTable::FileLength(Site where) { return files_.FileLength(number_, where); }

Integer ScoreTable::RecordCount(Site where) {
  if (read_whole_) return static_cast<Integer>(whole_.size() / kRecordLength);
  std::int32_t count = FileLength(where) / kRecordLength;
  return static_cast<Integer>(count > 32767 ? 32767 : count);
}

void ScoreTable::ReadRecord(int n, Site where) {
  std::size_t at = static_cast<std::size_t>(n - 1) * kRecordLength;
  if (read_whole_ && n >= 1 && at < whole_.size())
    record_buffer_.assign(whole_, at, kRecordLength);
  else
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

void ScoreTable::ReadWhole(Site where) {
  whole_ = files_.ReadRecords(number_, 1, RecordCount(where), where);
  read_whole_ = true;
}

bool ScoreTable::OpenToRead(const Text& ScoreTablePath, Site where) {
  number_ = files_.LowestFreeNumber();
  next_record_ = 1;
  whole_.clear();
  read_whole_ = false;
  return files_.OpenRecordsToRead(ScoreTablePath, number_, kRecordLength, where);
}

}  // namespace zh
