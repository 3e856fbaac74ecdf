#ifndef SRC_PLATFORM_POSIX_ENTRIES_H_
#define SRC_PLATFORM_POSIX_ENTRIES_H_

// Part of the POSIX platform, included by posix_*.cpp files only: folder
// entries, file times and locks as each system has them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/interruption.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "platform/posix_system.h"

namespace zh {

#if ZH_LINUX
// Whether getdents64 on a file system of type (statfs's f_type) gives
// every entry that fits the buffer before it returns: ext2 to ext4, XFS,
// Btrfs and tmpfs go on reading the folder until the next entry does not
// fit or none is left. Others (FUSE, network file systems) may return a
// part and hold the rest for the next call.
bool FillsEntryBuffer(unsigned long type);
// The type of the file system of fd, on device (statfs's f_type), asked
// once per device in a row on each thread; 0 when it cannot be told.
unsigned long FileSystemType(int fd, dev_t device);
// The room the longest entry takes in getdents64's buffer: a batch that
// left this much free on a file system that fills it was the last.
constexpr std::size_t kLongestEntry =
    (offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 7) / 8 * 8;
#endif

// Calls f(name, d_type, d_ino) for every entry of the open directory fd,
// "." and ".." included, and gives 0 or the errno. On Linux getdents64
// fills one reused buffer: no stream and no allocation per directory;
// elsewhere readdir on a duplicate of fd, which leaves fd open. last(),
// asked after a batch with room for the longest entry left, tells that the
// file system fills the buffer (FillsEntryBuffer), so that the batch was
// the last: the read that would only give the end is not made.
template <typename F, typename L>
int ForEachDirectoryEntry(int fd, std::vector<char>& buffer, F&& f, L&& last) {
#if ZH_LINUX
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      f(static_cast<const char*>(e->d_name), static_cast<unsigned char>(e->d_type),
        static_cast<std::uint64_t>(e->d_ino));
    }
    if (buffer.size() - static_cast<std::size_t>(n) >= kLongestEntry && last()) return 0;
  }
#else
  (void)buffer;
  (void)last;
  UniqueFd copy(::dup(fd));
  if (!copy) return errno;
  // The stream owns the duplicate once it is made; both go by closedir.
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> stream(::fdopendir(copy.get()));
  if (stream == nullptr) return errno;
  copy.release();
  DIR* dir = stream.get();
  ::rewinddir(dir);
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      result = errno;
      break;
    }
    f(static_cast<const char*>(e->d_name), static_cast<unsigned char>(e->d_type),
      static_cast<std::uint64_t>(e->d_ino));
  }
  stream.reset();
  return result;
#endif
}

// Every entry, each batch read until the end is read.
template <typename F>
int ForEachDirectoryEntry(int fd, std::vector<char>& buffer, F&& f) {
  return ForEachDirectoryEntry(fd, buffer, std::forward<F>(f), [] { return false; });
}

// The kind of the entry name of the open directory fd as the system listed
// it (type), links followed; link tells whether it is a symbolic link.
// Calls the system only where the listing does not tell.
inline EntryKind EntryKindAt(int fd, const char* name, unsigned char type, bool& link) {
  struct stat lst;
  if (type == DT_UNKNOWN && ::fstatat(fd, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(lst.st_mode))
    type = DT_LNK;
  link = type == DT_LNK;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(fd, name, &st, 0) == 0) {
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
  }
  return type == DT_DIR ? EntryKind::Directory : type == DT_REG ? EntryKind::File : EntryKind::Other;
}

// Takes the flock operation (LOCK_EX or LOCK_SH) on fd, waiting up to the
// seconds for another process to let go: SharingViolation after that,
// Interrupted as soon as the run is interrupted.
inline OsResult WaitForFlock(int fd, int operation, int seconds) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return OsResult::Other;
    if (PendingInterruption() != 0) return OsResult::Interrupted;
    if (std::chrono::steady_clock::now() >= give_up) return OsResult::SharingViolation;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return OsResult::Ok;
}

// A file's modification and change times.
#if defined(__APPLE__)
inline const struct timespec& ModifiedTime(const struct stat& st) { return st.st_mtimespec; }
inline const struct timespec& ChangedTime(const struct stat& st) { return st.st_ctimespec; }
#else
inline const struct timespec& ModifiedTime(const struct stat& st) { return st.st_mtim; }
inline const struct timespec& ChangedTime(const struct stat& st) { return st.st_ctim; }
#endif

inline bool Earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
inline bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_ENTRIES_H_
