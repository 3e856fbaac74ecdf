#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "services/files.h"
#include "services/files_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Text files: lines read in blocks by the DOS rules, text written out in
// blocks.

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

}  // namespace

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

}  // namespace zh
