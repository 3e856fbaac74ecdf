/*
 * Pins the byte string helpers: comparing, searching, cutting, trimming, joining, upper-casing and
 * integer formatting. Positions count from 1, with 0 for not found, and bytes above 127 are
 * ordinary characters that rank above ASCII. Most tests are tables or direct calls;
 * CompareIgnoringCase is instead run against a simple byte by byte reference.
 */
#include "services/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "support/failure_of.h"

namespace zh {
namespace {

using test::FailureOf;

// The byte 0x82 is 130 and sorts after z, which is 122; compared as signed char it would be
// negative and sort first.
TEST(TextTest, CompareIsUnsignedByteOrder) {
  static const struct {
    Text a, b;
    int sign;
  } cases[] = {
      {"ABC", "ABD", -1},       {"AB", "ABC", -1}, {"b", "B", 1},
      {"\x82", "z", 1},         {"", "", 0},       {"10", "9", -1},
      {"  99.5", " 99.45", -1}, {"abc", "abc", 0},
  };
  for (const auto& c : cases) {
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the check.
    int r = CompareText(c.a, c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " vs " << c.b;
  }
}

// An empty needle is found at 1, unless the haystack is empty too, which gives 0.
TEST(TextTest, FindTextPositionsAndEmptyTexts) {
  static const struct {
    Text haystack, needle;
    int position;
  } cases[] = {
      {"", "", 0},
      {"", "a", 0},
      {"abc", "", 1},
      {"a.b.c", ".", 2},
      {"Best Lap", "best", 0},
      {"ab", "abc", 0},
      {"xxBest Lap:", "Best Lap:", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.position, FindText(c.haystack, c.needle)) << c.haystack << "/" << c.needle;
  }
}

// Lengths past the end are cut to what is there, and a start past the end gives an empty text.
// Negative lengths and a start of 0 raise an error.
TEST(TextTest, PartsOfTexts) {
  EXPECT_EQ("", LeftPart("abc", 0));
  EXPECT_EQ("abc", LeftPart("abc", 5));
  EXPECT_EQ("ab", LeftPart("abc", 2));
  EXPECT_EQ("cd", MidPart("abcdef", 3, 2));
  EXPECT_EQ("", MidPart("abc", 4));
  EXPECT_EQ("ef", MidPart("abcdef", 5, 30));
  EXPECT_EQ("", MidPart("abcdef", 2, 0));
  EXPECT_EQ("bcdef", MidPart("abcdef", 2));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([] { LeftPart("abc", -1); }));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([] { MidPart("abc", 0); }));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([] { MidPart("abc", 1, -1); }));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([] { RepeatChar(-1, 'x'); }));
}

// A tab is not a blank: it stays and stops the trimming.
TEST(TextTest, TrimsRemoveBlanksOnly) {
  EXPECT_EQ("a b  ", TrimLeading("  a b  "));
  EXPECT_EQ("  a b", TrimTrailing("  a b  "));
  EXPECT_EQ("a\t", TrimTrailing("a\t"));
  EXPECT_EQ("\ta", TrimLeading("\ta"));
  EXPECT_EQ("", TrimLeading("   "));
  EXPECT_EQ("", TrimTrailing("   "));
}

TEST(TextTest, UpperCaseTouchesAsciiLettersOnly) {
  EXPECT_EQ("ABC XYZ 09.,\x82\xa4", UpperCaseAscii("abc xYz 09.,\x82\xa4"));
}

TEST(TextTest, ConcatenateStopsAtTheLongestText) {
  // 16384 + 16383 is 32767, the longest text allowed; two halves make 32768, one byte too many.
  Text half(16384, 'a');
  EXPECT_EQ(32767u, Concatenate(half, Text(16383, 'b')).size());
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { Concatenate(half, half); }));
  EXPECT_EQ(Text(78, '\xc4'), RepeatChar(78, 196));
  EXPECT_EQ("", RepeatChar(0, 'x'));
}

TEST(TextTest, FormatIntegerHasASignPosition) {
  EXPECT_EQ(" 7", FormatInteger(7));
  EXPECT_EQ(" 10", FormatInteger(10));
  EXPECT_EQ(" 0", FormatInteger(0));
  EXPECT_EQ("-5", FormatInteger(-5));
  EXPECT_EQ("-1", FormatInteger(-1));
  EXPECT_EQ("-32768", FormatInteger(-32768));
  EXPECT_EQ(" 32767", FormatInteger(32767));
}

// Texts are compared eight bytes at a time: every pair of bytes, at every
// place of a word and past the last whole word, orders as byte by byte.
TEST(TextTest, CompareIgnoringCaseOrdersAsUpperCasedBytes) {
  // Going through unsigned char keeps results within 0 to 255, so the reference orders high bytes
  // after ASCII.
  auto upper = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
  };
  auto reference = [&](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      int x = upper(a[i]), y = upper(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  };
  const std::string base = "Trk0a9Z-q.Txt";  // 13 bytes: a word and five more
  // Places 0, 3 and 7 are the start, middle and end of the first word; 8 and 12 are the ends of
  // the five byte rest.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{12}}) {
    for (int x = 1; x < 256; ++x) {
      for (int y = 1; y < 256; ++y) {
        std::string a = base, b = base;
        a[at] = static_cast<char>(x);
        b[at] = static_cast<char>(y);
        ASSERT_EQ(reference(a, b), CompareIgnoringCase(a, b)) << at << " " << x << " " << y;
      }
    }
  }
  // Apart from case these are all beginnings of base, with 0, 1, 7, 8 and 13 bytes, so length
  // alone decides and the last one compares equal.
  for (const char* shorter : {"", "T", "TRK0A9Z", "TRK0A9Z-", "trk0a9z-q.txt"})
    EXPECT_EQ(reference(shorter, base), CompareIgnoringCase(shorter, base)) << shorter;
}

}  // namespace
}  // namespace zh
