#include <algorithm>
#include <cstdint>

#include "base/ascii.h"
#include "services/files.h"
#include "services/files_internal.h"

// Record files: fixed-length records read and written in place.

namespace zh {

std::int32_t Files::FileLength(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (f.length < 0) {
    std::int64_t length = 0;
    OsResult r = fs_.Length(f.file.get(), length);
    if (r != OsResult::Ok) Raise(TransferError(r), where);
    f.length = length;
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(f.length, INT32_MAX));
}

Text Files::ReadRecord(FileNumber number, int n, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (n < 1) Raise(kBadRecordNumber, where);
  const auto length = static_cast<std::size_t>(f.record_length);
  // Widened before multiplying, so large files don't overflow int. With 128-byte records, record 3
  // starts at 256.
  std::int64_t position = std::int64_t{n - 1} * f.record_length;
  auto end_of = [](const Entry& e) { return e.records_at + static_cast<std::int64_t>(e.records.size()); };
  if (f.records_at < 0 || position < f.records_at ||
      position + static_cast<std::int64_t>(length) > end_of(f)) {
    // The records from this one on, as many as one read gives of a block:
    // a record it gives only in part is read again from its start.
    f.records_at = -1;
    // The window is already marked invalid, so a failed read leaves no half-filled buffer in use.
    // The max lets a record longer than a block fit.
    f.records.resize(std::max(kRecordBlock, length));
    std::size_t got = 0;
    OsResult r = fs_.ReadSome(f.file.get(), position, f.records.data(), f.records.size(), got);
    if (r != OsResult::Ok) Raise(TransferError(r), where);
    f.records.resize(got);
    f.records_at = position;
  }
  Text bytes(length, '\0');  // bytes past the end of the file stay zero
  // For a 300-byte file of 128-byte records, record 3 has 44 bytes here and the other 84 stay
  // zero.
  const std::int64_t have = std::min<std::int64_t>(end_of(f) - position, f.record_length);
  if (have > 0)
    bytes.replace(0, static_cast<std::size_t>(have), f.records,
                  static_cast<std::size_t>(position - f.records_at), static_cast<std::size_t>(have));
  return bytes;
}

void Files::ReadRecordsWhole(FileNumber number, std::size_t most, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  f.records_at = -1;
  f.length = -1;
  std::int64_t length = 0;
  OsResult r = fs_.ReadWhole(f.file.get(), kRecordBlock, most, f.records, length);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
  f.records_at = 0;
  f.length = length;
}

void Files::WriteRecord(FileNumber number, int n, const Text& bytes, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (n < 1) Raise(kBadRecordNumber, where);
  Text record = bytes;
  // Cuts longer text and pads shorter text with spaces, so neighbouring records are untouched.
  record.resize(static_cast<std::size_t>(f.record_length), ' ');
  std::size_t written = 0;
  std::int64_t position = std::int64_t{n - 1} * f.record_length;
  OsResult r = fs_.Write(f.file.get(), position, record.data(), record.size(), written);
  // Set before the result is checked, because a failing write may still have stored some bytes.
  if (written > 0) records_written_ = true;
  // What was read stays true where the record falls within it; otherwise
  // it is read again.
  const auto end = position + static_cast<std::int64_t>(written);
  if (written == record.size() && f.records_at >= 0 && position >= f.records_at &&
      end <= f.records_at + static_cast<std::int64_t>(f.records.size()))
    f.records.replace(static_cast<std::size_t>(position - f.records_at), written, record);
  else
    f.records_at = -1;
  // An unknown length stays unknown; a known one only grows.
  if (f.length >= 0) f.length = std::max(f.length, end);
  // A short write without an error counts as a full disk, which closes the file before raising.
  if (r == OsResult::Ok && written < record.size()) r = OsResult::DiskFull;
  if (r == OsResult::DiskFull) CloseFile(number, where);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

namespace {

// The name of the file beside a rewritten one, in its folder: its name in
// upper case, as a new file is named, with the last letter '$' ("COTE.HS$"
// beside "COTE.hsc"), a name a DOS file system takes too.
Text AsideOf(const Text& spelled) {
  const std::size_t name = spelled.rfind('\\') + 1;
  return UpperCaseAscii(spelled.substr(name, spelled.size() - name - 1)) + "$";
}

}  // namespace

bool Files::ReplaceRecords(FileNumber number, const Text& bytes, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  // Refused as a write to it is.
  if (!f.writable) Raise(TransferError(OsResult::AccessDenied), where);
  f.records_at = -1;
  f.length = -1;
  bool replaced = false;
  OsResult r = fs_.Rewrite(f.name.spelled, AsideOf(f.name.spelled), f.file.get(), bytes.data(),
                           bytes.size(), replaced);
  if (replaced) records_written_ = true;
  if (r == OsResult::Linked) return false;
  if (r == OsResult::DirectoryFull) r = OsResult::DiskFull;
  if (r != OsResult::Ok) Raise(TransferError(r), where);
  f.created = false;
  // What was written is what the file holds.
  f.records = bytes;
  f.records_at = 0;
  f.length = static_cast<std::int64_t>(bytes.size());
  return true;
}

void Files::SetFileLength(FileNumber number, std::int64_t length, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  // Both caches are dropped first, so they are gone even if the resize fails.
  f.records_at = -1;
  f.length = -1;
  OsResult r = fs_.SetLength(f.file.get(), length);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

}  // namespace zh
