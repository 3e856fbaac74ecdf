#include "services/files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/interruption.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zh {

namespace {

constexpr char kCtrlZ = 0x1A;

// The bytes that a line's run of ordinary bytes stops at: CR, LF, NUL, 1Ah.
constexpr auto kLineByte = [] {
  std::array<bool, 256> stops{};
  for (unsigned char c : {'\r', '\n', '\0', static_cast<char>(kCtrlZ)}) stops[c] = true;
  return stops;
}();

// The first byte from p on that ends a run of ordinary bytes, or end. Eight
// bytes at a time: a byte equal to one of the four shows as the lowest high
// bit of a word's zero-byte test (exact for the lowest match).
const char* OrdinaryRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor compares them at once.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128(),
                ctrl_z = _mm_set1_epi8(kCtrlZ);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
    if (int mask = _mm_movemask_epi8(stops); mask != 0)
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      std::uint64_t stops = zero_bytes(word ^ (kOnes * '\r')) | zero_bytes(word ^ (kOnes * '\n')) |
                            zero_bytes(word) | zero_bytes(word ^ (kOnes * kCtrlZ));
      if (stops != 0) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
  }
  while (p < end && !kLineByte[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The folder a full name "C:\DIR\FILE" lies in: "C:\DIR", or the root "C:\".
Text FolderOf(const Text& spelled) {
  std::size_t cut = spelled.rfind('\\');
  return spelled.substr(0, cut == 2 ? 3 : cut);
}

Access AccessFor(FileMode mode) {
  switch (mode) {
    case FileMode::ForReading:
      return Access::Read;
    case FileMode::ForWriting:
      return Access::Write;
    case FileMode::ForRecords:
      return Access::ReadWrite;
  }
  return Access::Read;
}

// The system's answers mapped to error numbers, in one place. Refusals that
// have no row of their own give what the mode's "any other refusal" gives.
ErrorNumber OpenError(OsResult r, FileMode mode) {
  switch (r) {
    case OsResult::PathNotFound:
      return kPathNotFound;
    case OsResult::SharingViolation:
    case OsResult::WriteProtected:
      return kPermissionDenied;
    case OsResult::AccessDenied:
    case OsResult::NotAFile:
      return kPathFileAccessError;
    case OsResult::NoDrive:
      return kDeviceUnavailable;
    case OsResult::IoError:
      return kDeviceIoError;
    default:
      break;
  }
  switch (mode) {
    case FileMode::ForReading:
      return kFileNotFound;
    case FileMode::ForWriting:
      return kTooManyFiles;
    case FileMode::ForRecords:
      return kPathFileAccessError;
  }
  return kFileNotFound;
}

ErrorNumber CreateError(OsResult r, FileMode mode) {
  switch (r) {
    case OsResult::DirectoryFull:
    case OsResult::DiskFull:
      return kTooManyFiles;
    case OsResult::AccessDenied:
    case OsResult::SharingViolation:
      return kPathFileAccessError;
    case OsResult::NoHandles:
    case OsResult::NoMemory:
    case OsResult::Other:
      return OpenError(OsResult::Other, mode);
    default:
      return OpenError(r, mode);
  }
}

// A refused read or write of an open file. A read given up for an
// interruption is no failure: the run ends at this safe point.
ErrorNumber TransferError(OsResult r) {
  if (r == OsResult::Interrupted) HonourInterruption();
  switch (r) {
    case OsResult::DiskFull:
      return kDiskFull;
    case OsResult::SharingViolation:
    case OsResult::WriteProtected:
      return kPermissionDenied;
    case OsResult::IoError:
      return kDeviceIoError;
    default:
      return kPathFileAccessError;
  }
}

bool Refused(OsResult r) {
  return r == OsResult::AccessDenied || r == OsResult::SharingViolation ||
         r == OsResult::WriteProtected;
}

}  // namespace

FileNumber Files::LowestFreeNumber() const {
  FileNumber n = 1;
  while (open_.count(n) > 0) ++n;
  return n;
}

Files::Entry& Files::Get(FileNumber number, Site where) {
  auto it = open_.find(number);
  if (it == open_.end()) Raise(kBadFileNameOrNumber, where);
  return it->second;
}

void Files::OpenFile(const Text& name, FileNumber number, FileMode mode, int record_length,
                     Site where) {
  Open(name, number, mode, AccessFor(mode), record_length, where);
}

void Files::OpenOwnFileForReading(const Text& name, FileNumber number, Site where) {
  Open(name, number, FileMode::ForReading, Access::ReadBeneath, 128, where);
}

// The checks of every opening: the name, the number, a number in use; the
// full name that the name means.
FullName Files::NameToOpen(const Text& name, FileNumber number, Site where) {
  if (ErrorNumber e = CheckName(name, false)) Raise(e, where);
  if (number < 1 || number > 255) Raise(kBadFileNameOrNumber, where);
  if (open_.count(number) > 0) Raise(kFileAlreadyOpen, where);
  return CompleteName(name, fs_.CurrentDirectory());
}

void Files::Keep(FileNumber number, FileMode mode, const FullName& full, OwnedFile file,
                 int record_length, bool created) {
  Entry& f = open_[number];
  f.mode = mode;
  f.name = full;
  f.file = std::move(file);
  f.record_length = record_length;
  f.created = created;
}

void Files::Open(const Text& name, FileNumber number, FileMode mode, Access access,
                 int record_length, Site where) {
  FullName full = NameToOpen(name, number, where);
  if (mode == FileMode::ForWriting) {
    for (const auto& [n, f] : open_) {
      if (SameName(f.name.spelled, full.spelled)) Raise(kFileAlreadyOpen, where);
    }
  }

  Handle handle = -1;
  bool created = false;
  OsResult r = fs_.Open(full.spelled, access, handle);
  if (r == OsResult::NotFound) {
    if (mode == FileMode::ForReading) Raise(kFileNotFound, where);
    OsResult c = fs_.Create(full.spelled);
    if (c != OsResult::Ok) Raise(CreateError(c, mode), where);
    created = true;
    r = fs_.Open(full.spelled, access, handle);
  }
  if (mode == FileMode::ForRecords && Refused(r)) {
    r = fs_.Open(full.spelled, Access::Write, handle);
    if (Refused(r)) r = fs_.Open(full.spelled, Access::Read, handle);
  }
  if (r != OsResult::Ok) Raise(OpenError(r, mode), where);
  Keep(number, mode, full, OwnedFile(fs_, handle), record_length, created);
}

// The next byte of the data without consuming it; false when no data is
// left. Refills the buffer, stops for good at 1Ah, and passes over the LF
// that completes the last line's CR LF.
bool Files::PeekByte(Entry& f, char& c, Site where) {
  for (;;) {
    if (!f.data_left) return false;
    if (f.position == f.count) {
      // Only a read that gives nothing is the end: a network or FUSE file
      // system, or a pipe, may give a block in pieces. The end is asked for
      // only when the line read needs what follows.
      std::size_t got = 0;
      if (!f.buffer)
        f.buffer = spare_block_ ? std::move(spare_block_)
                                : std::make_unique_for_overwrite<char[]>(kBlock);
      OsResult r = fs_.ReadSome(f.file.get(), f.file_position, f.buffer.get(), kBlock, got);
      if (r != OsResult::Ok) Raise(TransferError(r), where);
      f.file_position += static_cast<std::int64_t>(got);
      f.count = got;
      f.position = 0;
      if (got == 0) {
        f.data_left = false;
        return false;
      }
    }
    c = f.buffer[f.position];
    if (c == kCtrlZ) {
      f.data_left = false;
      return false;
    }
    if (f.skip_lf) {
      f.skip_lf = false;
      if (c == '\n') {
        ++f.position;
        continue;
      }
    }
    return true;
  }
}

Text Files::ReadLine(FileNumber number, Site where) {
  Text line;
  ReadLine(number, line, where);
  return line;
}

void Files::ReadLine(FileNumber number, Text& line, Site where) {
  ReadLineInto(number, line, false, where);
}

bool Files::ReadLineOrPassOver(FileNumber number, Text& line, Site where) {
  return ReadLineInto(number, line, true, where);
}

// A line longer than the longest text raises 5, or, with pass_long, is read
// to its end and dropped: false, line empty.
bool Files::ReadLineInto(FileNumber number, Text& line, bool pass_long, Site where) {
  Entry& f = Get(number, where);
  if (f.mode == FileMode::ForWriting) Raise(kInputPastEndOfFile, where);
  if (f.mode != FileMode::ForReading) Raise(kBadFileMode, where);
  char c;
  if (!PeekByte(f, c, where)) Raise(kInputPastEndOfFile, where);
  line.clear();
  bool too_long = false;
  auto over_long = [&] {
    if (!pass_long) Raise(kIllegalFunctionCall, where);
    too_long = true;
    line.clear();
  };
  // The common line, ordinary bytes up to a CR in the block, in one step;
  // an LF after the CR is passed over at once when it is in the block too.
  {
    const char* begin = f.buffer.get() + f.position;
    const char* end = f.buffer.get() + f.count;
    const char* p = OrdinaryRunEnd(begin, end);
    if (p < end && *p == '\r') {
      std::size_t run = static_cast<std::size_t>(p - begin);
      if (run > kMaxTextLength)
        over_long();
      else
        line.assign(begin, run);
      f.position += run + 1;
      if (p + 1 < end && p[1] == '\n')
        ++f.position;
      else
        f.skip_lf = true;
      return !too_long;
    }
  }
  bool after_lf = false;
  while (PeekByte(f, c, where)) {
    // A run of ordinary bytes goes into the line at once.
    const char* begin = f.buffer.get() + f.position;
    const char* end = f.buffer.get() + f.count;
    const char* p = begin;
    p = OrdinaryRunEnd(p, end);
    if (p > begin) {
      std::size_t run = static_cast<std::size_t>(p - begin);
      if (!too_long && line.size() + run > kMaxTextLength) over_long();
      if (!too_long) line.append(begin, run);
      f.position += run;
      after_lf = false;
      continue;
    }
    ++f.position;
    if (c == '\0') continue;
    // A CR ends the line unless it follows an LF that is itself line text.
    if (c == '\r' && !after_lf) {
      f.skip_lf = true;
      break;
    }
    if (!too_long && line.size() == kMaxTextLength) over_long();
    if (!too_long) line += c;
    after_lf = c == '\n';
  }
  return !too_long;
}

bool Files::AtEndOfFile(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForReading) Raise(kBadFileMode, where);
  char c;
  return !PeekByte(f, c, where);
}

std::int32_t Files::FileLength(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  std::int64_t length = 0;
  OsResult r = fs_.Length(f.file.get(), length);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
  return static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
}

OsResult Files::WriteOut(Entry& f, std::size_t count) {
  if (f.to_empty) {
    OsResult r = fs_.SetLength(f.file.get(), 0);
    if (r != OsResult::Ok) return r;
    f.to_empty = false;
  }
  if (count == 0) return OsResult::Ok;
  std::size_t written = 0;
  OsResult r = fs_.Write(f.file.get(), f.write_position, f.waiting.data(), count, written);
  f.write_position += static_cast<std::int64_t>(written);
  f.waiting.erase(0, written);
  if (r == OsResult::Ok && written < count) r = OsResult::DiskFull;
  return r;
}

void Files::Append(Entry& f, const Text& bytes, Site where) {
  if (f.mode != FileMode::ForWriting) Raise(kBadFileMode, where);
  f.waiting += bytes;
  while (f.waiting.size() >= kBlock) {
    OsResult r = WriteOut(f, kBlock);
    if (r != OsResult::Ok) Raise(TransferError(r), where);
  }
}

void Files::WriteText(FileNumber number, const Text& text, Site where) {
  Append(Get(number, where), text, where);
}

void Files::WriteLine(FileNumber number, const Text& text, Site where) {
  Append(Get(number, where), text + "\r\n", where);
}

void Files::CloseFile(FileNumber number, Site where) {
  auto it = open_.find(number);
  if (it == open_.end()) return;
  Entry& f = it->second;
  OsResult r = f.mode == FileMode::ForWriting ? WriteOut(f, f.waiting.size()) : OsResult::Ok;
  // The number is freed even when writing out fails, so that the end of the
  // run does not try again.
  f.file.Close();
  if (f.buffer) spare_block_ = std::move(f.buffer);
  open_.erase(it);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

void Files::CloseAllFiles(Site where) {
  while (!open_.empty()) CloseFile(open_.begin()->first, where);
}

void Files::CloseAllFilesQuietly() {
  for (auto& [number, f] : open_) {
    if (f.mode == FileMode::ForWriting) WriteOut(f, f.waiting.size());
    f.file.Close();
  }
  open_.clear();
}

void Files::MarkScratch(const Text& name, Site where) {
  scratch_ = name;
  Text full = CompleteName(name, fs_.CurrentDirectory()).spelled;
  DirEntry entry;
  if (fs_.Lookup(full, entry) == OsResult::Ok && entry.link && fs_.Remove(full) != OsResult::Ok)
    Raise(kPathFileAccessError, where);
}

void Files::RemoveScratchQuietly() {
  if (scratch_.empty()) return;
  // Only what the run can have made: a FIFO or a device in its place stays.
  Text name = CompleteName(scratch_, fs_.CurrentDirectory()).spelled;
  DirEntry entry;
  if (fs_.Lookup(name, entry) == OsResult::Ok && !entry.link && entry.kind == EntryKind::File)
    fs_.Remove(name);
  scratch_.clear();
}

void Files::DeleteFile(const Text& name, Site where) {
  if (ErrorNumber e = CheckName(name, true)) Raise(e, where);
  FullName full = CompleteName(name, fs_.CurrentDirectory());
  std::size_t cut = full.spelled.rfind('\\');
  if (full.spelled.find_first_of("*?", cut + 1) == Text::npos) {
    DeleteOne(full, where);
    return;
  }
  Text dir = FolderOf(full.spelled);
  Text pattern = full.spelled.substr(cut + 1);

  Handle handle = -1;
  OsResult r = fs_.OpenDirectory(dir, handle);
  if (r == OsResult::PathNotFound) Raise(kPathNotFound, where);
  if (r != OsResult::Ok) Raise(kFileNotFound, where);
  std::vector<DirEntry> entries;
  {
    OwnedDirectory folder(fs_, handle);
    r = fs_.ReadDirectory(handle, entries);
  }
  if (r != OsResult::Ok) Raise(kFileNotFound, where);

  std::vector<Text> matches;
  for (const DirEntry& e : entries) {
    if (e.kind == EntryKind::File && e.name[0] != '.' && WildcardMatch(pattern, e.name))
      matches.push_back(e.name);
  }
  if (matches.empty()) Raise(kFileNotFound, where);
  std::sort(matches.begin(), matches.end());
  Text prefix = full.spelled.substr(0, cut + 1);
  for (const Text& m : matches) {
    for (const auto& [n, f] : open_) {
      if (SameName(f.name.spelled, prefix + m)) Raise(kFileAlreadyOpen, where);
    }
    Remove(prefix + m, where);
  }
}

void Files::FlushFile(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  OsResult r = f.mode == FileMode::ForWriting ? WriteOut(f, f.waiting.size()) : OsResult::Ok;
  if (r == OsResult::Ok) r = fs_.Flush(f.file.get());
  if (r == OsResult::Ok && f.created) {
    r = fs_.FlushDirectory(FolderOf(f.name.spelled));
    if (r == OsResult::Ok) f.created = false;
  }
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

// A name without wildcards means the one file that opening it would open,
// never its twins in another letter case, so a file the run has not read is
// not deleted with the one it has.
void Files::DeleteOne(const FullName& full, Site where) {
  DirEntry entry;
  OsResult r = fs_.Lookup(full.spelled, entry);
  if (r == OsResult::PathNotFound) Raise(kPathNotFound, where);
  if (r != OsResult::Ok || entry.kind != EntryKind::File || entry.name[0] == '.')
    Raise(kFileNotFound, where);
  for (const auto& [n, f] : open_) {
    if (SameName(f.name.spelled, full.spelled)) Raise(kFileAlreadyOpen, where);
  }
  Remove(full.spelled, where);
}

void Files::Remove(const Text& spelled, Site where) {
  OsResult d = fs_.Remove(spelled);
  if (d == OsResult::WriteProtected) Raise(kPermissionDenied, where);
  if (d == OsResult::AccessDenied || d == OsResult::SharingViolation)
    Raise(kPathFileAccessError, where);
  if (d != OsResult::Ok) Raise(kFileNotFound, where);
}

void Files::LockDrive(Site where) {
  OsResult r = fs_.LockDrive(30);
  if (r == OsResult::Interrupted) HonourInterruption();
  if (r != OsResult::Ok) Raise(kPermissionDenied, where);
}

Text Files::ReadRecord(FileNumber number, int n, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForRecords) Raise(kBadFileMode, where);
  if (n < 1) Raise(kBadRecordNumber, where);
  Text bytes(static_cast<std::size_t>(f.record_length), '\0');
  std::size_t got = 0;
  std::int64_t position = std::int64_t{n - 1} * f.record_length;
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

bool Files::OpenRecordsToRead(const Text& name, FileNumber number, int record_length, Site where) {
  FullName full = NameToOpen(name, number, where);
  Handle handle = -1;
  OsResult r = fs_.Open(full.spelled, Access::Read, handle);
  if (r == OsResult::NotFound || r == OsResult::PathNotFound) return false;
  if (r != OsResult::Ok) Raise(OpenError(r, FileMode::ForRecords), where);
  Keep(number, FileMode::ForRecords, full, OwnedFile(fs_, handle), record_length, false);
  return true;
}

}  // namespace zh
