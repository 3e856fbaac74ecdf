#include "platform/posix_names.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_entries.h"
#include "platform/posix_system.h"
#include "services/text.h"

#if ZH_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace zh {

namespace {

// How recent a change may share its time stamp with a later one: on the
// local file systems of Linux a clock tick at most (none where the kernel
// stamps a change after a look finely), two seconds on FAT, and as long on
// any other, network file systems included, whose clocks are not known.
long SettleNanoseconds(int fd) {
#if !ZH_LINUX
  (void)fd;
  return 2'000'000'000;
#else
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return 2'000'000'000;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return 50'000'000;
    default:
      return 2'000'000'000;
  }
#endif
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(UpperCaseAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(UpperCaseAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool Before(const struct timespec& t, const struct timespec& limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}

bool Equal(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FolderNames::Same(const Folder& f, const struct stat& st) {
  return f.device == st.st_dev && f.inode == st.st_ino && Equal(f.modified, ModifiedTime(st)) &&
         Equal(f.changed, ChangedTime(st));
}

const FolderNames::Names* FolderNames::Of(int root, const std::string& rel, const struct stat& st) {
  auto it = folders_.find(rel);
  if (it != folders_.end() && it->second.settled && Same(it->second, st)) return &it->second.names;
  if (it != folders_.end()) folders_.erase(it);

  int fd = ::openat(root, rel.empty() ? "." : rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Folder f;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.modified = ModifiedTime(st);
  f.changed = ChangedTime(st);
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  long settle = SettleNanoseconds(fd);
  now.tv_sec -= settle / 1'000'000'000;
  now.tv_nsec -= settle % 1'000'000'000;
  if (now.tv_nsec < 0) {
    now.tv_nsec += 1'000'000'000;
    --now.tv_sec;
  }
  f.settled = Before(f.modified, now) && Before(f.changed, now);
  bool too_big = false;
  int failed =
      ForEachDirectoryEntry(fd, buffer_, [&](const char* name, unsigned char type, std::uint64_t) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        std::size_t length = std::strlen(name);
        if (length > UINT16_MAX || f.names.block_.size() > UINT32_MAX - length) {
          too_big = true;
          return;
        }
        f.names.names_.push_back(Names::Place{static_cast<std::uint32_t>(f.names.block_.size()),
                                              static_cast<std::uint16_t>(length), type});
        f.names.block_.append(name, length);
      });
  ::close(fd);
  if (failed != 0 || too_big) return nullptr;
  const std::string_view block = f.names.block_;
  auto name_of = [&](const Names::Place& p) { return block.substr(p.offset, p.length); };
  std::sort(f.names.names_.begin(), f.names.names_.end(),
            [&](const Names::Place& a, const Names::Place& b) {
              int c = CompareIgnoringCase(name_of(a), name_of(b));
              return c != 0 ? c < 0 : name_of(a) < name_of(b);
            });
  f.names.block_.shrink_to_fit();
  f.names.names_.shrink_to_fit();
  if (folders_.size() >= kMaxFolders) folders_.clear();
  return &(folders_[rel] = std::move(f)).names;
}

bool FolderNames::SpellingsOf(int root, const std::string& rel, const struct stat& st,
                              const std::string& want, std::vector<std::string>& found) {
  found.clear();
  if (folders_.count(rel) > 0 || met_once_.count(rel) > 0) {
    const Names* names = Of(root, rel, st);
    if (names == nullptr) return false;
    std::size_t first, last;
    Spellings(*names, want, first, last);
    for (std::size_t i = first; i < last; ++i) found.emplace_back((*names)[i].name);
    return true;
  }
  if (met_once_.size() >= kMaxFolders) met_once_.clear();
  met_once_.insert(rel);
  int fd = ::openat(root, rel.empty() ? "." : rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int failed =
      ForEachDirectoryEntry(fd, buffer_, [&](const char* name, unsigned char, std::uint64_t) {
        if (CompareIgnoringCase(name, want) == 0) found.emplace_back(name);
      });
  ::close(fd);
  std::sort(found.begin(), found.end());
  return failed == 0;
}

void FolderNames::Spellings(const Names& names, const std::string& want, std::size_t& first,
                            std::size_t& last) {
  // The first name not below want, then the first above it.
  auto bound = [&](std::size_t from, bool past_equal) {
    std::size_t low = from, high = names.size();
    while (low < high) {
      std::size_t mid = low + (high - low) / 2;
      int c = CompareIgnoringCase(names[mid].name, want);
      if (c < 0 || (past_equal && c == 0))
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  };
  first = bound(0, false);
  last = bound(first, true);
}

}  // namespace zh
