/*
 * Checks the rules for DOS file names: which names are accepted, how a partial name becomes a full
 * one, when two names are the same, and which names a wildcard pattern matches. The functions are
 * called directly on values, with no file system behind them. Most tests walk a table of cases and
 * print the name with a failure, so a new rule is usually one more row.
 */
#include "services/dos_name.h"

#include <gtest/gtest.h>

namespace zh {
namespace {

TEST(DosNameTest, CheckName) {
  // An error of 0 means the name is accepted. The flag admits "*" and "?" and nothing more. A
  // drive is exactly one letter, so "ab:c" and "1:x" fail, and bytes from 0x80 up are allowed
  // while control characters are not.
  static const struct {
    Text name;
    bool wildcards;
    ErrorNumber error;
  } cases[] = {
      {"", false, kBadFileNameOrNumber},
      {"results.txt", false, 0},
      {"C:\\A\\B.TXT", false, 0},
      {"a:b", false, 0},
      {"ab:c", false, kBadFileName},
      {"*.txt", false, kBadFileName},
      {"*.txt", true, 0},
      {"a?", true, 0},
      {"a+b", false, kBadFileName},
      {"a=b", false, kBadFileName},
      {"a\x01", false, kBadFileName},
      {"a[1]", false, kBadFileName},
      {"a|b", false, kBadFileName},
      {"1:x", false, kBadFileName},
      {"\x82t\xe9.txt", false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, CheckName(c.name, c.wildcards)) << c.name;
}

TEST(DosNameTest, CompletedNamesStayOnTheDrive) {
  // A ".." at the root has nothing to remove and is dropped, so no name climbs above the drive. In
  // a\.\b\..\c the "." vanishes and ".." takes b away, leaving a\c. Slashes become backslashes and
  // the drive letter is upper-cased, but other letters keep their case.
  static const struct {
    Text name, spelled;
  } cases[] = {
      {"results.txt", "C:\\results.txt"},
      {"C:\\Tracks\\oval.txt", "C:\\Tracks\\oval.txt"},
      {"c:tracks/oval.txt", "C:\\tracks\\oval.txt"},
      {"..\\..\\etc\\passwd", "C:\\etc\\passwd"},
      {"a\\.\\b\\..\\c", "C:\\a\\c"},
      {"\\", "C:\\"},
      {"d:\\x", "D:\\x"},
  };
  for (const auto& c : cases) {
    FullName full = CompleteName(c.name, "C:\\");
    EXPECT_EQ(c.spelled, full.spelled) << c.name;
  }
}

// A real current directory, as on Windows: names without a drive or on its
// drive are completed from it, a leading backslash and another drive from
// the drive's root.
TEST(DosNameTest, CompletedFromTheCurrentDirectory) {
  // The current directory is two levels deep, so of the four ".." in one case two remove Sim and
  // Games and the rest are dropped at the root. An empty name gives the directory itself without
  // its trailing backslash.
  static const struct {
    Text name, spelled;
  } cases[] = {
      {"results.txt", "D:\\Games\\Sim\\results.txt"},
      {"TRACKS\\OVAL.TXT", "D:\\Games\\Sim\\TRACKS\\OVAL.TXT"},
      {"d:tracks/oval.txt", "D:\\Games\\Sim\\tracks\\oval.txt"},
      {"..\\x", "D:\\Games\\x"},
      {"..\\..\\..\\..\\x", "D:\\x"},
      {"\\x", "D:\\x"},
      {"D:\\Games\\Sim\\a", "D:\\Games\\Sim\\a"},
      {"c:x", "C:\\x"},
      {"", "D:\\Games\\Sim"},
  };
  for (const auto& c : cases) {
    FullName full = CompleteName(c.name, "D:\\Games\\Sim\\");
    EXPECT_EQ(c.spelled, full.spelled) << c.name;
  }
}

TEST(DosNameTest, SameNameIgnoresAsciiLetterCaseOnly) {
  // "@" is 0x40 and "`" is 0x60, the same distance of 0x20 as between "A" and "a", so a comparison
  // that ignores that bit for all bytes would wrongly make them equal.
  static const struct {
    Text a, b;
    bool same;
  } cases[] = {
      {"C:\\Tracks\\oval.txt", "C:\\TRACKS\\OVAL.TXT", true},
      {"C:\\OVAL.TXT", "C:\\OVAL.TXT", true},
      {"C:\\OVAL.TXT", "C:\\OVAL.TX", false},
      {"C:\\OVAL.TXT", "C:\\OVAL.TXU", false},
      {"C:\\@", "C:\\`", false},        // the bytes just below the letters
      {"C:\\\x84", "C:\\\x8E", false},  // code page 437 letters stay as they are
  };
  for (const auto& c : cases) {
    // Checked both ways round, since the answer must not depend on the order of the names.
    EXPECT_EQ(c.same, SameName(c.a, c.b)) << c.a << " " << c.b;
    EXPECT_EQ(c.same, SameName(c.b, c.a)) << c.b << " " << c.a;
  }
}

TEST(DosNameTest, WildcardsIgnoreLetterCase) {
  // "*" also spans dots, and the pattern must reach the end of the name, which is why
  // "oval.txt.bak" fails. "?" needs exactly one character.
  EXPECT_TRUE(WildcardMatch("*.txt", "OVAL.TXT"));
  EXPECT_TRUE(WildcardMatch("*.txt", "a.b.txt"));
  EXPECT_FALSE(WildcardMatch("*.txt", "oval.txt.bak"));
  EXPECT_TRUE(WildcardMatch("results.txt", "RESULTS.TXT"));
  EXPECT_TRUE(WildcardMatch("r?s*", "ResULTS"));
  EXPECT_FALSE(WildcardMatch("a?", "a"));
  // Names found in a directory may hold blanks and code page 437 letters, but no separator,
  // bracket or control character.
  EXPECT_TRUE(IsDosEntryName("Oval \x82t\xe9.txt"));
  EXPECT_FALSE(IsDosEntryName("a\\b.txt"));
  EXPECT_FALSE(IsDosEntryName("v[2].txt"));
  EXPECT_FALSE(IsDosEntryName("line\nbreak.txt"));
}

TEST(DosNameTest, PatternsMadeReadyMatchAsWildcardsDo) {
  struct Case {
    const char* pattern;
    std::string name;
    bool matches;
  };
  // The near misses differ from the suffix in one bit: 0x0E is "." without 0x20, and 0xD4 is "T"
  // with 0x80 added. In "x023456789" the last 8 bytes agree and only the ninth from the end
  // differs, so a comparison that stops at 8 bytes would fail here.
  const Case cases[] = {
      // Suffixes of up to 8 bytes, names of 8 bytes or more and shorter.
      {"*.txt", "OVAL.TXT", true},
      {"*.TXT", "oval.tXt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "txt", false},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "oval.txt.bak", false},
      // A letter's two cases fold together, nothing else does.
      {"*.txt", std::string("abcd\x0eTXT"), false},  // "." is 0x2e
      {"*.txt", "abcd.tx\xd4", false},               // "t" is 0x74
      {"*.txt", "abcd.tx\x54", true},
      {"*.txt", "abcdTTXT", false},
      {"*1@", "abcdefg\x11\x60", false},
      {"*1@", "abcdefg1@", true},
      {"*12345678", "x12345678", true},
      {"*12345678", "x1234567", false},
      {"*123456789", "x123456789", true},
      {"*123456789", "x023456789", false},
      // The general rule.
      {"r?s*", "ResULTS", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
  };
  for (const Case& c : cases) {
    // The prepared pattern and the one-call form must agree on each case.
    EXPECT_EQ(c.matches, Wildcard(c.pattern).Matches(c.name)) << c.pattern << " " << c.name;
    EXPECT_EQ(c.matches, WildcardMatch(c.pattern, c.name)) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace zh
