#include "services/dos_name.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace zh {

namespace {

// The characters a DOS name cannot hold, as a table: names are checked for
// every entry of every directory of the listing.
constexpr std::array<bool, 256> MakeRefused() {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 32; ++c) refused[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("\"+,;<=>[]|")) refused[static_cast<unsigned char>(c)] = true;
  return refused;
}
constexpr std::array<bool, 256> kRefused = MakeRefused();

// Those and the characters an entry's name cannot hold for a DOS name to
// open it.
constexpr std::array<bool, 256> MakeNotInEntry() {
  std::array<bool, 256> refused = MakeRefused();
  for (char c : std::string_view("*?:\\")) refused[static_cast<unsigned char>(c)] = true;
  return refused;
}
constexpr std::array<bool, 256> kNotInEntry = MakeNotInEntry();

bool IsRefused(unsigned char c) { return kRefused[c]; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

ErrorNumber CheckName(const Text& name, bool wildcards_allowed) {
  if (name.empty()) return kBadFileNameOrNumber;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsRefused(c)) return kBadFileName;
    if ((c == '*' || c == '?') && !wildcards_allowed) return kBadFileName;
    if (c == ':' && !(i == 1 && IsLetter(name[0]))) return kBadFileName;
  }
  return 0;
}

bool IsDosEntryName(std::string_view entry) {
  for (char c : entry) {
    if (kNotInEntry[static_cast<unsigned char>(c)]) return false;
  }
  return !entry.empty();
}

FullName CompleteName(const Text& name, const Text& current) {
  char drive = current.size() >= 2 && current[1] == ':' && IsLetter(current[0])
                   ? UpperCaseAscii(current[0])
                   : 'C';
  std::string_view rest = name;
  bool from_current = true;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    char named = UpperCaseAscii(rest[0]);
    from_current = named == drive;
    drive = named;
    rest.remove_prefix(2);
  }
  if (!rest.empty() && IsSeparator(rest[0])) from_current = false;
  // The full name is built in place: each component is appended, ".." cuts
  // back to the separator before the last one, never into "C:\".
  FullName full;
  Text& out = full.spelled;
  out.reserve(3 + (from_current ? current.size() : 0) + rest.size());
  out += drive;
  out += ":\\";
  constexpr std::size_t kRoot = 3;
  auto add = [&](std::string_view path) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
      std::size_t end = begin;
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      std::string_view part = path.substr(begin, end - begin);
      if (part == "..") {
        out.resize(std::max(kRoot, out.rfind('\\')));
      } else if (!part.empty() && part != ".") {
        if (out.size() > kRoot) out += '\\';
        out += part;
      }
      begin = end + 1;
    }
  };
  if (from_current) add(std::string_view(current).substr(std::min<std::size_t>(3, current.size())));
  add(rest);
  return full;
}

bool SameName(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseAscii(a[i]) != UpperCaseAscii(b[i])) return false;
  }
  return true;
}

bool WildcardMatch(const Text& pattern, const Text& name) {
  return Wildcard(pattern).Matches(name);
}

Wildcard::Wildcard(const Text& pattern) : upper_(UpperCaseAscii(pattern)) {
  suffix_ = upper_.size() > 1 && upper_[0] == '*' && upper_.find_first_of("*?", 1) == Text::npos;
  std::size_t n = upper_.size() - 1;
  short_suffix_ = suffix_ && n <= 8;
  if (!short_suffix_) return;
  // Laid out as the name's last 8 bytes lie in memory, whatever the order
  // of bytes in a word.
  char fold[8] = {}, keep[8] = {}, want[8] = {};
  for (std::size_t i = 0; i < n; ++i) {
    char c = upper_[1 + i];
    std::size_t at = 8 - n + i;
    fold[at] = c >= 'A' && c <= 'Z' ? 0x20 : 0;
    keep[at] = static_cast<char>(0xFF);
    want[at] = static_cast<char>(c | fold[at]);
  }
  std::memcpy(&fold_, fold, 8);
  std::memcpy(&keep_, keep, 8);
  std::memcpy(&want_, want, 8);
}

bool Wildcard::MatchesByRule(std::string_view name) const {
  // "*.TXT" and the like: a suffix, compared at once, from the last byte
  // back, where most names that do not match differ.
  if (suffix_) {
    std::size_t n = upper_.size() - 1;
    if (name.size() < n) return false;
    const char* tail = name.data() + name.size() - n;
    for (std::size_t i = n; i-- > 0;) {
      if (UpperCaseAscii(tail[i]) != upper_[1 + i]) return false;
    }
    return true;
  }
  std::size_t p = 0, n = 0, star = Text::npos, mark = 0;
  while (n < name.size()) {
    if (p < upper_.size() && (upper_[p] == '?' || upper_[p] == UpperCaseAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < upper_.size() && upper_[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != Text::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < upper_.size() && upper_[p] == '*') ++p;
  return p == upper_.size();
}

}  // namespace zh
