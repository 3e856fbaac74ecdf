/*
 * Implements the byte-string operations and the conversion of numbers to and from their printed
 * form. Bad arguments, overflow and unsuitable type marks go to Raise with the caller's Site, and
 * the code after such a check relies on Raise not returning. Formatting splits a double into
 * decimal digits and a power of ten, then lays these out in fixed or exponent form. Parsing runs
 * the other way: it gathers digits and a decimal exponent and leaves the rounding to binary to
 * std::from_chars. No state is kept between calls.
 */
#include "services/text.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"

namespace zh {

Text Concatenate(const Text& a, const Text& b, Site where) {
  if (a.size() + b.size() > kMaxTextLength) Raise(kIllegalFunctionCall, where);
  return a + b;
}

int CompareText(const Text& a, const Text& b) {
  std::size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so codes 128 to 255 sort above ASCII even where char is
  // signed. When the common part is equal, length decides: "AB" comes before "ABC".
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Integer TextLength(const Text& t) { return static_cast<Integer>(t.size()); }

Integer FindText(const Text& haystack, const Text& needle) {
  // An empty needle is found at offset 0 even in an empty text, so without this test the result
  // would be 1.
  if (haystack.empty()) return 0;
  std::size_t p = haystack.find(needle);
  return p == Text::npos ? 0 : static_cast<Integer>(p + 1);
}

bool Contains(const Text& haystack, const Text& needle) { return FindText(haystack, needle) > 0; }

Text LeftPart(const Text& t, int n, Site where) {
  if (n < 0) Raise(kIllegalFunctionCall, where);
  return t.substr(0, static_cast<std::size_t>(n));
}

Text MidPart(const Text& t, int start, Site where) {
  if (start < 1) Raise(kIllegalFunctionCall, where);
  // substr throws when its offset lies beyond the end, so a start past the text is answered here.
  if (static_cast<std::size_t>(start) > t.size()) return Text();
  return t.substr(static_cast<std::size_t>(start) - 1);
}

Text MidPart(const Text& t, int start, int count, Site where) {
  if (start < 1 || count < 0) Raise(kIllegalFunctionCall, where);
  if (static_cast<std::size_t>(start) > t.size()) return Text();
  return t.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(count));
}

Text TrimLeading(const Text& t) {
  std::size_t p = t.find_first_not_of(' ');
  return p == Text::npos ? Text() : t.substr(p);
}

Text TrimTrailing(const Text& t) {
  std::size_t p = t.find_last_not_of(' ');
  return p == Text::npos ? Text() : t.substr(0, p + 1);
}

Text RepeatChar(int n, unsigned char code, Site where) {
  if (n < 0) Raise(kIllegalFunctionCall, where);
  if (static_cast<std::size_t>(n) > kMaxTextLength) Raise(kIllegalFunctionCall, where);
  return Text(static_cast<std::size_t>(n), static_cast<char>(code));
}

Text FormatInteger(Integer value) {
  // Widened to int so that -32768 can be negated.
  int v = value;
  Text digits = std::to_string(v < 0 ? -v : v);
  return (v < 0 ? "-" : " ") + digits;
}

namespace {

// The magnitude of x as 0.d1...dn x 10^p, with n <= 16 digits rounded to
// nearest and no trailing zeros.
struct Decimal {
  Text digits;
  // Where the point falls relative to the digits: 1500 is "15" with p = 4, 0.05 is "5" with p =
  // -1.
  int p = 0;
};

Decimal SixteenDigits(double x) {
  char buf[64];
  // Precision 15 counts the digits after the point, which makes 16 with the one before it.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 15);
  Text s(buf, r.ptr);  // d.ddddddddddddddde+XX
  std::size_t e = s.find('e');
  Decimal d;
  d.digits = s.substr(0, 1) + s.substr(2, e - 2);
  // One more than the printed exponent, since the point moves from behind the first digit to
  // before it.
  d.p = std::atoi(s.c_str() + e + 1) + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

Text FixedForm(const Decimal& d) {
  int n = static_cast<int>(d.digits.size());
  if (d.p <= 0) return "." + Text(static_cast<std::size_t>(-d.p), '0') + d.digits;
  if (d.p >= n) return d.digits + Text(static_cast<std::size_t>(d.p - n), '0');
  return d.digits.substr(0, static_cast<std::size_t>(d.p)) + "." +
         d.digits.substr(static_cast<std::size_t>(d.p));
}

Text ExponentForm(const Decimal& d) {
  Text s = d.digits.substr(0, 1);
  if (d.digits.size() > 1) s += "." + d.digits.substr(1);
  int e = d.p - 1;
  s += e >= 0 ? "D+" : "D-";
  Text ev = std::to_string(e < 0 ? -e : e);
  if (ev.size() < 2) ev = "0" + ev;
  return s + ev;
}

Text Format(double x, bool fixed_only) {
  // Infinities and NaN print as zero; their text has no "e" for SixteenDigits to split at.
  if (x == 0 || !std::isfinite(x)) return " 0";
  Decimal d = SixteenDigits(x);
  int n = static_cast<int>(d.digits.size());
  Text sign = x < 0 ? "-" : " ";
  // p counts the places before the point, n - p those after it. So 1E15 (p = 16) stays fixed,
  // while 1E16 (p = 17) becomes "1D+16".
  if (!fixed_only && (d.p > 16 || n - d.p > 16)) return sign + ExponentForm(d);
  return sign + FixedForm(d);
}

bool IsBlankInNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "&H", "&O" or "&" followed by digits of base 16 or 8; k is just past "&".
double ParseBased(const Text& t, std::size_t k, std::size_t end, Site where) {
  int base = 8;
  if (k < end && UpperCaseAscii(t[k]) == 'H') {
    base = 16;
    ++k;
  } else if (k < end && UpperCaseAscii(t[k]) == 'O') {
    ++k;
  }
  std::uint64_t v = 0;
  // Stays set once v passes 32 bits, because a long run of digits could wrap v back to a small
  // value.
  bool too_big = false;
  for (; k < end; ++k) {
    char c = UpperCaseAscii(t[k]);
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (digit >= base) break;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (v > 0xFFFFFFFFu) too_big = true;
  }
  if (too_big) Raise(kOverflow, where);
  bool fits16 = v <= 0xFFFFu;
  // Up to 16 bits the pattern is read as a signed 16-bit number, above that as a signed 32-bit
  // one: &HFFFF gives -1, &H10000 gives 65536.
  double value = fits16 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(v))
                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  if (k < end && t[k] == '%' && !fits16) Raise(kTypeMismatch, where);
  return value;
}

}  // namespace

Text FormatNumber(double x) { return Format(x, false); }

Text FormatNumberFixed(double x) { return Format(x, true); }

double ParseNumber(const Text& t, Site where) {
  std::size_t k = 0;
  while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\n')) ++k;
  // At most 255 bytes after the leading blanks are read, blanks inside the number included.
  const std::size_t end = std::min(t.size(), k + 255);
  if (k < end && t[k] == '&') return ParseBased(t, k + 1, end, where);

  auto skip = [&] {
    while (k < end && IsBlankInNumber(t[k])) ++k;
  };
  constexpr std::size_t kSignificant = 18;
  Text sig;           // significant digits kept, at most 18
  long exponent = 0;  // value = sig x 10^exponent
  bool negative = false, point = false, has_exponent = false;

  skip();
  if (k < end && (t[k] == '+' || t[k] == '-')) {
    negative = t[k] == '-';
    ++k;
  }
  for (;; ++k) {
    // Blanks may stand between digits, so "1 2.5" reads as 12.5.
    skip();
    if (k >= end) break;
    char c = t[k];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros take no room in sig, but after the point they still lower the exponent:
      // "0.05" ends as "5" with exponent -2.
      if (sig.empty() && c == '0') {
        if (point) --exponent;
      } else if (sig.size() < kSignificant) {
        sig += c;
        if (point) --exponent;
      } else if (!point) {
        ++exponent;  // a dropped digit before the point still moves it
      }
    } else {
      break;
    }
  }
  if (k < end && (UpperCaseAscii(t[k]) == 'E' || UpperCaseAscii(t[k]) == 'D')) {
    has_exponent = true;
    ++k;
    skip();
    bool exp_negative = false;
    if (k < end && (t[k] == '+' || t[k] == '-')) {
      exp_negative = t[k] == '-';
      ++k;
    }
    long e = 0;
    for (;; ++k) {
      skip();
      if (k >= end || t[k] < '0' || t[k] > '9') break;
      // Further digits are consumed but ignored, which keeps e below 1000000 and clear of
      // overflow.
      if (e < 100000) e = e * 10 + (t[k] - '0');
    }
    exponent += exp_negative ? -e : e;
  }
  skip();

  double value = 0;
  if (!sig.empty()) {
    Text s = sig + "e" + std::to_string(exponent);
    auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars reports too large and too small alike. The sign of the decimal magnitude tells
      // them apart: overflow raises, underflow becomes 0.
      if (exponent + static_cast<long>(sig.size()) > 0) Raise(kOverflow, where);
      value = 0;
    }
    if (value >= DBL_MAX) Raise(kOverflow, where);
  }
  // Keeps "-0" from yielding a negative zero.
  if (negative && value != 0) value = -value;

  if (k < end && (t[k] == '%' || t[k] == '&')) {
    // A mark needs a number written without point or exponent, even if its value is whole: "5.0%"
    // raises, and so does "40000%", while "40000&" is accepted.
    bool whole = !point && !has_exponent;
    double lo = t[k] == '%' ? -32768.0 : -2147483648.0;
    double hi = t[k] == '%' ? 32767.0 : 2147483647.0;
    if (!whole || value < lo || value > hi) Raise(kTypeMismatch, where);
  }
  return value;
}

}  // namespace zh
