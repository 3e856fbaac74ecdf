/*
 * Checks the conversions between doubles and their text: FormatNumber, FormatNumberFixed and
 * ParseNumber. Tables pin exact results for chosen cases, and two loops with fixed seeds compare
 * random values with what snprintf, strtod and from_chars of the standard library give. Raised
 * errors are seen through FailureOf, which yields the error number, or 0 when nothing was raised.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "services/text.h"
#include "support/failure_of.h"

namespace zh {
namespace {

using test::FailureOf;

// The first character is the sign place, blank for zero and above. The D form appears where the
// fixed form would need more than 16 digits: .1609300017356873 has 16 places and stays fixed,
// while .01609300017356873 would have 17.
TEST(FormatNumberTest, FixedAndExponentForms) {
  static const struct {
    double value;
    const char* text;
  } cases[] = {
      {160.93000173568726, " 160.9300017356873"},
      {170.15129083514213, " 170.1512908351421"},
      {1609.3000173568726, " 1609.300017356873"},
      {0.5, " .5"},
      {-2.25, "-2.25"},
      {100, " 100"},
      {1234567890123456, " 1234567890123456"},
      {1e16, " 1D+16"},
      {0.16093000173568726, " .1609300017356873"},
      {0.016093000173568726, " 1.609300017356873D-02"},
      {1.5e-10, " .00000000015"},
      {2e-300, " 2D-300"},
      {0.25, " .25"},
      {0.05, " .05"},
      {0.08046500086784364, " 8.046500086784364D-02"},
      {0.0, " 0"},
      {-0.0, " 0"},
      {-1e100, "-1D+100"},
      {12345678901234567.0, " 1.234567890123457D+16"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatNumber(c.value)) << c.value;
}

TEST(FormatNumberTest, FixedFormWritesZerosOut) {
  EXPECT_EQ(" .0016093", FormatNumberFixed(0.0016093));
  EXPECT_EQ(" 10000000000000000", FormatNumberFixed(1e16));
  EXPECT_EQ(" 160.9300017356873", FormatNumberFixed(160.93000173568726));
}

// The text read back is the value rounded to 16 significant digits.
TEST(FormatNumberTest, RandomValuesReadBackAsSixteenDigits) {
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 20000; ++i) {
    double x;
    // Random bit patterns reach the whole range of exponents, which evenly drawn values would not.
    // They also produce NaNs and infinities, skipped below.
    std::uint64_t bits = random();
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x) || x == 0) continue;
    Text t = FormatNumber(x);
    // strtod knows no D exponent and would read 1D+16 as 1.
    for (char& c : t) {
      if (c == 'D') c = 'E';
    }
    char expected[64];
    // One digit before the point and fifteen after it make the 16 significant digits.
    std::snprintf(expected, sizeof expected, "%.15e", x);
    ASSERT_EQ(std::strtod(expected, nullptr), std::strtod(t.c_str(), nullptr)) << t;
  }
}

TEST(ParseNumberTest, DecimalTexts) {
  static const struct {
    Text text;
    double value;
  } cases[] = {
      {"105.73", 105.73},
      {" 1 2 3", 123},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"1.5E2", 150},
      {"1d-1", 0.1},
      {"1.2.3", 1.2},
      {"1-2", 1},
      {"1,5", 1},
      {" - 5", -5},
      {"12 %", 12},
      {"\t\n 7", 7},
      {"1\r\n2", 12},
      {"2e", 2},
      {"2e+", 2},
      {".5", 0.5},
      {"+3", 3},
      {"1e-400", 0},
      {"0.000123", 0.000123},
      {"99.5#", 99.5},
      {"99.5!", 99.5},
      {"131.077mph", 131.077},
      // Only 18 significant digits count, later ones are dropped.
      {"1234567890123456789", 123456789012345678e1},
      {"0.0000123456789012345678999", 0.0000123456789012345678},
      {"&HFFFF", -1},
      {"&H7F", 127},
      {"&o17", 15},
      {"&17", 15},
      {"&h10000", 65536},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"2147483647&", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, ParseNumber(c.text)) << c.text;
  // -0.0 == 0.0 holds, so the table cannot tell a negative zero; the sign bit is checked apart.
  EXPECT_FALSE(std::signbit(ParseNumber("-0")));
  EXPECT_FALSE(std::signbit(ParseNumber("-")));
}

TEST(ParseNumberTest, Failures) {
  static const struct {
    Text text;
    ErrorNumber error;
  } cases[] = {
      {"1E400", kOverflow},
      {"-1E400", kOverflow},
      {"1.5%", kTypeMismatch},
      {"1.5 %", kTypeMismatch},
      {"1e2%", kTypeMismatch},
      {"32768%", kTypeMismatch},
      {"2147483648&", kTypeMismatch},
      {"&H10000%", kTypeMismatch},
      {"1.7976931348623157E308", kOverflow},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, FailureOf([&] { ParseNumber(c.text); })) << c.text;
}

TEST(ParseNumberTest, LooksAtNoMoreThan255Bytes) {
  // These are 256 bytes, yet both digits count because the limit starts after the leading blanks.
  Text t = Text(254, ' ') + "12";  // blanks of the start do not count
  EXPECT_EQ(12, ParseNumber(t));
  Text inner = "1" + Text(253, ' ') + "23";  // the 3 is byte 256
  EXPECT_EQ(12, ParseNumber(inner));
}

TEST(ParseNumberTest, RandomDecimalsAreCorrectlyRounded) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // At most 18 digits, since ParseNumber drops later ones and from_chars would not.
    int digits = 1 + static_cast<int>(random() % 18);
    Text t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + random() % 10);
    // The point may land before the first digit or after the last.
    int point = static_cast<int>(random() % (digits + 1));
    t.insert(static_cast<std::size_t>(point), ".");
    t += "E" + std::to_string(static_cast<int>(random() % 600) - 300);
    double expected = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), expected);
    // Out of range results are skipped, and so is DBL_MAX, which ParseNumber raises as an
    // overflow.
    if (r.ec != std::errc() || expected >= DBL_MAX) continue;
    double got = -1;
    ErrorNumber e = test::FailureOf([&] { got = ParseNumber(t); });
    ASSERT_EQ(0, e) << t;
    ASSERT_EQ(expected, got) << t;
  }
}

}  // namespace
}  // namespace zh
