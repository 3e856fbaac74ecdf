#include "base/ascii.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zh {

std::string UpperCaseAscii(const std::string& t) {
  std::string u = t;
  for (char& c : u) c = UpperCaseAscii(c);
  return u;
}

namespace {

// Eight bytes with their ASCII lower-case letters made upper case: a byte
// below 80h is a letter from "a" when adding 1Fh sets its top bit, and past
// "z" when adding 5 does; no sum carries into the next byte.
std::uint64_t UpperEight(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
  const std::uint64_t seven = x & ~kTops;
  const std::uint64_t from_a = seven + kOnes * (0x80 - 'a');
  const std::uint64_t past_z = seven + kOnes * (0x80 - 'z' - 1);
  return x ^ ((from_a & ~past_z & ~x & kTops) >> 2);
}

std::uint64_t Eight(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  // In the order of the bytes, for a comparison as numbers.
  return std::endian::native == std::endian::little ? __builtin_bswap64(x) : x;
}

}  // namespace

// Eight at a time.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size()), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = Eight(a.data() + i), y = Eight(b.data() + i);
    if (x == y) continue;
    x = UpperEight(x);
    y = UpperEight(y);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < n) {  // the last few bytes, as a word padded with zeros
    char p[8] = {}, q[8] = {};
    std::memcpy(p, a.data() + i, n - i);
    std::memcpy(q, b.data() + i, n - i);
    std::uint64_t x = UpperEight(Eight(p)), y = UpperEight(Eight(q));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace zh
