#include "platform/posix_names.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "platform/posix_entries.h"
#include "platform/posix_platform.h"
#include "platform/posix_system.h"

#if ZH_LINUX
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <cstdio>
#endif

namespace zh {

namespace {

#if ZH_LINUX
// Whether the kernel stamps a change made after a look at a folder's times
// finely (multigrain time stamps, Linux 6.13 and later, on ext4, XFS,
// Btrfs and tmpfs), so that the times then tell any later change at once.
bool FineStampsAfterALook() {
  static const bool fine = [] {
    struct utsname name;
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 13));
  }();
  return fine;
}
#endif

// How recent a change may share its time stamp with a later one: on the
// local file systems of Linux a clock tick at most (none where the kernel
// stamps a change after a look finely: the status the names are kept with
// is always taken before they are read), two seconds on FAT, and as long on
// any other, network file systems included, whose clocks are not known.
long SettleNanoseconds(int fd, dev_t device) {
#if !ZH_LINUX
  (void)fd;
  (void)device;
  return 2'000'000'000;
#else
  switch (FileSystemType(fd, device)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return FineStampsAfterALook() ? 0 : 50'000'000;
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return 50'000'000;
    default:
      return 2'000'000'000;
  }
#endif
}

// The first eight bytes of a name upper-cased, as a number that orders as
// CompareIgnoringCase orders those bytes (a shorter name padded with zeros,
// which no name holds).
std::uint64_t PrefixKey(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < name.size()) key |= static_cast<unsigned char>(UpperCaseAscii(name[i]));
  }
  return key;
}

}  // namespace

bool FolderNames::Settled(int fd, const struct stat& st, struct timespec* from) {
  // Its last change, and when that is a settling time ago.
  struct timespec until =
      Earlier(ModifiedTime(st), ChangedTime(st)) ? ChangedTime(st) : ModifiedTime(st);
  const long settle = SettleNanoseconds(fd, st.st_dev);
  until.tv_sec += settle / 1'000'000'000;
  until.tv_nsec += settle % 1'000'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_nsec -= 1'000'000'000;
    ++until.tv_sec;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (Earlier(until, now)) return true;
  if (from != nullptr) *from = until;
  return false;
}

bool FolderNames::SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         SameTime(ModifiedTime(a), ModifiedTime(b)) && SameTime(ChangedTime(a), ChangedTime(b));
}

const FolderNames::Names* FolderNames::Of(int root, std::string_view rel, const struct stat& st) {
  auto it = folders_.find(rel);
  if (it != folders_.end() && it->second.settled && SameStatus(it->second.status, st))
    return &it->second.names;
  if (it != folders_.end()) folders_.erase(it);

  const std::string path(rel.empty() ? std::string_view(".") : rel);
  UniqueFd fd(::openat(root, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return nullptr;
  Folder f;
  f.status = st;
  f.settled = Settled(fd.get(), st);
  bool too_big = false;
  auto last = [&] {
#if ZH_LINUX
    return FillsEntryBuffer(FileSystemType(fd.get(), st.st_dev));
#else
    return false;
#endif
  };
  int failed = ForEachDirectoryEntry(
      fd.get(), buffer_, [&](const char* name, unsigned char type, std::uint64_t) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        std::size_t length = std::strlen(name);
        if (length > UINT16_MAX || f.names.block_.size() > UINT32_MAX - length - 1) {
          too_big = true;
          return;
        }
        f.names.names_.push_back(Names::Place{static_cast<std::uint32_t>(f.names.block_.size()),
                                              static_cast<std::uint16_t>(length), type});
        f.names.block_.append(name, length + 1);  // with its NUL, to be opened by
      },
      last);
  fd.reset();
  if (failed != 0 || too_big) return nullptr;
  // Sorted by the upper-cased first eight bytes as one number, the whole
  // names compared only where those are equal.
  const std::string_view block = f.names.block_;
  auto name_of = [&](const Names::Place& p) { return block.substr(p.offset, p.length); };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(f.names.names_.size());
  for (std::size_t i = 0; i < keyed.size(); ++i)
    keyed[i] = {PrefixKey(name_of(f.names.names_[i])), static_cast<std::uint32_t>(i)};
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    std::string_view x = name_of(f.names.names_[a.second]), y = name_of(f.names.names_[b.second]);
    int c = CompareIgnoringCase(x, y);
    return c != 0 ? c < 0 : x < y;
  });
  std::vector<Names::Place> sorted;
  sorted.reserve(keyed.size());
  for (const auto& k : keyed) sorted.push_back(f.names.names_[k.second]);
  f.names.names_ = std::move(sorted);
  f.names.block_.shrink_to_fit();
  if (rel.empty()) root_read_ = f.names;
  if (folders_.size() >= kMaxFolders) folders_.clear();
  return &(folders_[std::string(rel)] = std::move(f)).names;
}

bool FolderNames::RootHeld(std::string_view want, bool& held) const {
  if (!root_read_) return false;
  std::size_t first, last;
  Spellings(*root_read_, want, first, last);
  held = first < last;
  return true;
}

bool FolderNames::SpellingsOf(int root, const std::string& rel, const struct stat& st,
                              const std::string& want, std::vector<std::string>& found) {
  found.clear();
  const Names* names = Of(root, rel, st);
  if (names == nullptr) return false;
  std::size_t first, last;
  Spellings(*names, want, first, last);
  for (std::size_t i = first; i < last; ++i) found.emplace_back((*names)[i].name);
  return true;
}

void FolderNames::Spellings(const Names& names, std::string_view want, std::size_t& first,
                            std::size_t& last) {
  auto compare = [&](std::size_t i) { return CompareIgnoringCase(names[i].name, want); };
  // A few names on from where the last search ended, then by halves. A
  // search ends at the edge of the names equal to what it looked for, never
  // between two names equal to each other, so a name equal to want there is
  // the first of them.
  first = names.size();
  std::size_t k = std::min(names.next_, names.size());
  for (std::size_t end = std::min(k + 4, names.size()); k < end; ++k) {
    int c = compare(k);
    if (c == 0) first = k;
    if (c >= 0) break;
  }
  if (first == names.size()) {
    std::size_t low = 0, high = names.size();
    while (low < high) {
      std::size_t mid = low + (high - low) / 2;
      if (compare(mid) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    first = low;
  }
  last = first;
  while (last < names.size() && compare(last) == 0) ++last;
  names.next_ = last;
}

}  // namespace zh
