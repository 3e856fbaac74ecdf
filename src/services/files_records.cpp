#include <algorithm>
#include <cstdint>

#include "services/files.h"
#include "services/files_internal.h"

// Record files: fixed-length records read and written in place.

namespace zh {

std::int32_t Files::FileLength(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  std::int64_t length = 0;
  OsResult r = fs_.Length(f.file.get(), length);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
  return static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
}

Text Files::ReadRecord(FileNumber number, int n, Site where) {
  return ReadRecords(number, n, 1, where);
}

Text Files::ReadRecords(FileNumber number, int first, int count, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (first < 1 || count < 0) Raise(kBadRecordNumber, where);
  Text bytes(static_cast<std::size_t>(count) * static_cast<std::size_t>(f.record_length), '\0');
  std::size_t got = 0;
  std::int64_t position = std::int64_t{first - 1} * f.record_length;
  OsResult r = fs_.Read(f.file.get(), position, bytes.data(), bytes.size(), got);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
  return bytes;  // bytes past the end of the file stay zero
}

void Files::WriteRecord(FileNumber number, int n, const Text& bytes, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (n < 1) Raise(kBadRecordNumber, where);
  Text record = bytes;
  record.resize(static_cast<std::size_t>(f.record_length), ' ');
  std::size_t written = 0;
  std::int64_t position = std::int64_t{n - 1} * f.record_length;
  OsResult r = fs_.Write(f.file.get(), position, record.data(), record.size(), written);
  if (written > 0) records_written_ = true;
  if (r == OsResult::Ok && written < record.size()) r = OsResult::DiskFull;
  if (r == OsResult::DiskFull) CloseFile(number, where);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

void Files::SetFileLength(FileNumber number, std::int64_t length, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  OsResult r = fs_.SetLength(f.file.get(), length);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

}  // namespace zh
