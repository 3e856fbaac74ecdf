#ifndef SRC_SERVICES_DOS_NAME_H_
#define SRC_SERVICES_DOS_NAME_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "services/text.h"

// The rules of DOS file names, shared by the file operations and the
// built-in listing.

namespace zh {

// 0 when the name may be opened, else the error it gives: 52 for an empty
// name, 64 for a character that DOS names cannot hold ("*" and "?" are let
// through when wildcards are allowed).
ErrorNumber CheckName(const Text& name, bool wildcards_allowed);

// True for a directory entry that a DOS listing could show and a DOS name
// could open: no refused character and no "\".
bool IsDosEntryName(std::string_view entry);

// A name completed to drive, directory path from the root and file name,
// against the current drive and directory (a full name ending in "\", as
// FileSystem::CurrentDirectory gives it: "C:\" on the virtual drive). A
// name without a drive, or on the current drive without a leading "\", is
// relative to the current directory; a name on another drive to that
// drive's root. "." and ".." components are resolved, and ".." at the root
// stays at the root.
struct FullName {
  Text spelled;  // as the caller spelt it, "C:\Tracks\oval.txt"
};
FullName CompleteName(const Text& name, const Text& current);

// Whether two full names name the same file: equal without regard to ASCII
// letter case.
bool SameName(const Text& a, const Text& b);

// DOS wildcard match without regard to ASCII letter case: "*" any run of
// characters, "?" any one character.
bool WildcardMatch(const Text& pattern, const Text& name);

// A pattern made ready once, for matching the names of whole directories as
// WildcardMatch matches them.
class Wildcard {
 public:
  explicit Wildcard(const Text& pattern);
  bool Matches(std::string_view name) const {
    if (short_suffix_ && name.size() >= 8) {
      std::uint64_t last;
      std::memcpy(&last, name.data() + name.size() - 8, 8);
      return ((last | fold_) & keep_) == want_;
    }
    return MatchesByRule(name);
  }

 private:
  bool MatchesByRule(std::string_view name) const;

  Text upper_;           // the pattern, upper-cased
  bool suffix_ = false;  // "*" and no other wildcard: the rest ends a name
  // A suffix of at most 8 bytes, compared with a name's last 8 bytes at
  // once: those bytes with 0x20 set where the suffix has a letter (which
  // folds that letter's two cases together and nothing else), kept where
  // the suffix lies, equal the suffix so folded.
  bool short_suffix_ = false;
  std::uint64_t fold_ = 0, keep_ = 0, want_ = 0;
};

}  // namespace zh

#endif  // SRC_SERVICES_DOS_NAME_H_
