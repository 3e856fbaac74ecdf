#ifndef SRC_BASE_ASCII_H_
#define SRC_BASE_ASCII_H_

#include <string>
#include <string_view>

// The ASCII letter case that names and environment entries are compared
// in, on every system; the other bytes of code page 437 keep their case.

namespace zh {

// a to z become A to Z; every other byte stays.
std::string UpperCaseAscii(const std::string& t);
inline char UpperCaseAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Unsigned byte order of the texts with their ASCII letters upper-cased:
// negative when a < b, 0 when equal, positive when a > b.
int CompareIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zh

#endif  // SRC_BASE_ASCII_H_
