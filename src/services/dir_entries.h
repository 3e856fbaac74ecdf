#ifndef SRC_SERVICES_DIR_ENTRIES_H_
#define SRC_SERVICES_DIR_ENTRIES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zh {

// Directory entries kept compactly: every name in one block of bytes, each
// ended by a NUL, and a record of 8 bytes per entry. Reused from one
// directory to the next, it allocates nothing once it has grown to fit.
class DirEntries {
 public:
  struct Entry {
    std::uint32_t at = 0;  // of the name in the block
    std::uint16_t length = 0;
    EntryKind kind = EntryKind::Other;  // of what a symbolic link leads to
    bool link = false;                  // the entry is a symbolic link
  };

  // False, with nothing added, for a name too long for a record or a block
  // grown past what a record can address.
  bool Add(std::string_view name, EntryKind kind, bool link) {
    std::size_t at = used_;
    if (name.size() > kLongestName || at > kLargestBlock) return false;
    std::size_t end = at + name.size() + 1;
    if (end > names_.size()) names_.resize(std::max(end, 2 * names_.size()));
    if (!name.empty()) std::memcpy(names_.data() + at, name.data(), name.size());
    names_[end - 1] = '\0';
    used_ = end;
    Entry e;
    e.at = static_cast<std::uint32_t>(at);
    e.length = static_cast<std::uint16_t>(name.size());
    e.kind = kind;
    e.link = link;
    entries_.push_back(e);
    return true;
  }
  void Clear() {
    used_ = 0;
    entries_.clear();
  }
  // Clears, and gives the memory back when a wide directory left more than
  // bytes of it.
  void Release(std::size_t bytes) {
    Clear();
    if (names_.size() + entries_.capacity() * sizeof(Entry) > bytes) {
      std::vector<char>().swap(names_);
      std::vector<Entry>().swap(entries_);
    }
  }
  // Puts the entries in the order of before(name, name).
  template <typename Before>
  void Sort(Before before) {
    std::sort(entries_.begin(), entries_.end(),
              [&](const Entry& a, const Entry& b) { return before(Name(a), Name(b)); });
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::string_view Name(const Entry& e) const { return {names_.data() + e.at, e.length}; }
  // The name ended by its NUL.
  const char* NameZ(const Entry& e) const { return names_.data() + e.at; }

 private:
  static constexpr std::size_t kLongestName = 0xFFFF;
  static constexpr std::size_t kLargestBlock = 0xFFFF0000u;
  std::vector<char> names_;  // the first used_ bytes hold the names
  std::size_t used_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace zh

#endif  // SRC_SERVICES_DIR_ENTRIES_H_
