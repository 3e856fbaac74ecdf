#ifndef SRC_SCORES_SCORE_TABLE_H_
#define SRC_SCORES_SCORE_TABLE_H_

#include "scores/score_record.h"
#include "services/files.h"

namespace zh {

// A track's ".hsc" file of 75-byte records, numbered from 1, read and
// written one record at a time through RecordBuffer.
class ScoreTable {
 public:
  explicit ScoreTable(Files& files) : files_(files) {}

  // Opens (or creates, empty) the file for records on the lowest free
  // number. It stays open until the files are closed at the end of the run.
  void Open(const Text& ScoreTablePath, Site where = Site::Here());

  // Opens an existing table to be read only, nothing created or written;
  // false when there is none.
  bool OpenToRead(const Text& ScoreTablePath, Site where = Site::Here());

  std::int32_t FileLength(Site where = Site::Here());
  // Whole records; a trailing piece shorter than a record does not count.
  Integer RecordCount(Site where = Site::Here());
  // Record n into RecordBuffer; bytes past the end of the file read as 0.
  void ReadRecord(int n, Site where = Site::Here());
  // Takes every whole record in one read, so that ReadRecord then asks the
  // file nothing more.
  void ReadWhole(Site where = Site::Here());
  // RecordBuffer as record n, at once.
  void WriteRecord(int n, Site where = Site::Here());
  // RecordBuffer as record NextRecord.
  void WriteNext(Site where = Site::Here());
  // What was written reaches the disk before the call returns.
  void Flush(Site where = Site::Here());
  // Cuts the file back to length bytes.
  void CutTo(std::int32_t length, Site where = Site::Here());
  // The records as the whole file, in one step that no kill or power cut
  // splits (Files::ReplaceRecords); false, nothing changed, for a file with
  // other names, to be written in place.
  bool Replace(const Text& records, Site where = Site::Here());

  // The record last read, or the one the next write puts in the file.
  const Text& RecordBuffer() const { return record_buffer_; }
  void SetRecordBuffer(const Text& record) { record_buffer_ = record; }
  Text Field(RecordField field) const { return FieldOf(record_buffer_, field); }
  // 1 after opening, one past the record last read or written.
  int NextRecord() const { return next_record_; }

  // How many records were read and written, for the update's bounds.
  int reads() const { return reads_; }
  int writes() const { return writes_; }

 private:
  Files& files_;
  FileNumber number_ = 0;
  Text record_buffer_ = Text(kRecordLength, ' ');
  int next_record_ = 1;
  int reads_ = 0, writes_ = 0;
};

}  // namespace zh

#endif  // SRC_SCORES_SCORE_TABLE_H_
