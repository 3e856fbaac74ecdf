#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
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

// The end of the plain lines from begin: lines ended by a CR (an LF right
// after it is the line end's), none longer than the longest text, holding
// no NUL, 1Ah or LF of their own, which read as themselves. Just past the
// last plain line's end; begin when the first line is not plain, and the
// line at the end of the block never is (it may go on in the next).
const char* PlainLinesEnd(const char* begin, const char* end) {
  const char* line = begin;
  const char* plain = begin;
  for (const char* p = OrdinaryRunEnd(begin, end); p < end; p = OrdinaryRunEnd(p + 1, end)) {
    if (*p == '\r') {
      if (static_cast<std::size_t>(p - line) > kMaxTextLength) break;
    } else if (*p != '\n' || p != line || p == begin || p[-1] != '\r') {
      break;  // a NUL, a 1Ah, an LF that is line text
    }
    line = plain = p + 1;
  }
  return plain;
}

// Whether mark (upper-case) is at p, ASCII letters of either case.
bool IsMarkAt(const char* p, std::string_view mark) {
  for (std::size_t i = 0; i < mark.size(); ++i)
    if (UpperCaseAscii(p[i]) != mark[i]) return false;
  return true;
}

// The first place from p on where mark (upper-case, two bytes or more) is,
// ASCII letters of either case, or end. Places are tried where the mark's
// first and last bytes both match, sixteen at a time where SSE2 is.
const char* FindMark(const char* p, const char* end, std::string_view mark) {
  const std::size_t n = mark.size();
  if (static_cast<std::size_t>(end - p) < n) return end;
  const char* last = end - n;  // the last place the mark fits
#if defined(__SSE2__)
  auto folded = [](char c) { return c >= 'A' && c <= 'Z'; };
  const char first_fold = folded(mark[0]) ? 0x20 : 0, last_fold = folded(mark[n - 1]) ? 0x20 : 0;
  const __m128i first = _mm_set1_epi8(static_cast<char>(mark[0] | first_fold)),
                final = _mm_set1_epi8(static_cast<char>(mark[n - 1] | last_fold)),
                first_or = _mm_set1_epi8(first_fold), final_or = _mm_set1_epi8(last_fold);
  while (last - p >= 15) {
    __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first_or);
    __m128i b =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1)), final_or);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    for (; mask != 0; mask &= mask - 1)
      if (const char* at = p + std::countr_zero(mask); IsMarkAt(at, mark)) return at;
    p += 16;
  }
#endif
  for (; p <= last; ++p)
    if (IsMarkAt(p, mark)) return p;
  return end;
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

void Files::ReadLinesContaining(FileNumber number, std::string_view mark, const LineTaker& take,
                                Site where) {
  Entry& f = Get(number, where);
  if (f.mode == FileMode::ForWriting) Raise(kInputPastEndOfFile, where);
  if (f.mode != FileMode::ForReading) Raise(kBadFileMode, where);
  Text line;
  char c;
  while (PeekByte(f, c, where)) {
    // The block's plain lines are searched for the mark as one text and
    // only the lines it is in are looked at; any other line is read as
    // ReadLine reads it.
    const char* begin = f.buffer.get() + f.position;
    const char* plain = PlainLinesEnd(begin, f.buffer.get() + f.count);
    if (plain == begin) {
      ReadLineInto(number, line, false, where);
      const char* text = line.data();
      if (FindMark(text, text + line.size(), mark) != text + line.size()) take(line);
      continue;
    }
    for (const char* p = begin; (p = FindMark(p, plain, mark)) != plain;) {
      const char* start = p;
      while (start > begin && start[-1] != '\r' && start[-1] != '\n') --start;
      p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(plain - p)));
      take(std::string_view(start, static_cast<std::size_t>(p - start)));
    }
    f.position += static_cast<std::size_t>(plain - begin);
    f.skip_lf = plain[-1] == '\r';
  }
}

bool Files::AtEndOfFile(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  if (f.mode != FileMode::ForReading) Raise(kBadFileMode, where);
  char c;
  return !PeekByte(f, c, where);
}

OsResult Files::WriteOut(Entry& f, std::size_t count) {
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
