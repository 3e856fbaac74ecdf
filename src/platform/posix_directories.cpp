// The open directories of the POSIX file system: their entries, their
// identity (most often told without a call) and their real paths.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix_entries.h"
#include "platform/posix_file_system.h"
#include "platform/posix_platform.h"
#include "platform/posix_system.h"

#if ZH_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace zh {

namespace {

std::uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

#if ZH_LINUX
bool FillsEntryBuffer(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

unsigned long FileSystemType(int fd, dev_t device) {
  // Folders are read on a few devices, most often one.
  thread_local dev_t known_device = 0;
  thread_local unsigned long known_type = 0;
  thread_local bool known = false;
  if (!known || known_device != device) {
    struct statfs fs;
    known_type = ::fstatfs(fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
    known_device = device;
    known = true;
  }
  return known_type;
}
#endif

std::uint64_t PosixFileSystem::Dir::Listed(const std::string& name) const {
  std::uint64_t h = NameHash(name);
  auto at = std::lower_bound(subdirectories.begin(), subdirectories.end(),
                             std::make_pair(h, std::uint64_t{0}));
  // Two names of one hash tell nothing.
  if (at == subdirectories.end() || at->first != h) return 0;
  if (at + 1 != subdirectories.end() && (at + 1)->first == h) return 0;
  return at->second;
}

// Calls f(name, d_type, d_ino) for every entry of the open directory fd
// but "." and "..", with no allocation and no extra system calls per
// directory on Linux. The inode "." is listed with goes to dot.
// last() as ForEachDirectoryEntry asks it.
template <typename F, typename L>
OsResult PosixFileSystem::ForEachEntry(int fd, std::uint64_t& dot, F&& f, L&& last) {
  int failed = ForEachDirectoryEntry(
      fd, dirent_buffer_,
      [&](const char* name, unsigned char type, std::uint64_t inode) {
        if (name[0] == '.' && (name[1] == '\0' || std::strcmp(name, "..") == 0)) {
          if (name[1] == '\0') dot = inode;
          return;
        }
        f(name, type, inode);
      },
      last);
  return failed == 0 ? OsResult::Ok : FromErrno(failed);
}

OsResult PosixFileSystem::OpenDirectory(const std::string& name, Handle& dir) {
  Unlook();
  std::string rel;
  OsResult r = ResolveExisting(name, rel);
  if (r == OsResult::NotFound) return OsResult::PathNotFound;
  if (r != OsResult::Ok) return r;
  return Track(UniqueFd(::openat(root_.get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
               dir);
}

// Opened as "entry/.", which looks up "." in it: a directory that can be
// read but not entered (no search permission) is refused by the open
// itself, and nothing in it could be opened anyway.
OsResult PosixFileSystem::OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) {
  Unlook();
  const Dir* open = DirOf(parent);
  if (open == nullptr) return OsResult::Other;
  sub_path_.assign(entry).append("/.");
  OsResult t = Track(
      UniqueFd(::openat(open->fd.get(), sub_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      dir);
  if (t != OsResult::Ok) return t;
  // Track may have moved the directories.
  const Dir& p = *DirOf(parent);
  Dir& d = *DirOf(dir);
  d.entered = true;
  if (p.identity_known) {
    d.parent_device = p.device;
    d.listed_inode = p.Listed(entry);
  }
  d.parent_fills = p.fills;
  return t;
}

OsResult PosixFileSystem::ReadEntries(Handle dir, EntryReceiver& receiver) {
  Unlook();
  Dir* open = DirOf(dir);
  if (open == nullptr) return OsResult::Other;
  Dir& d = *open;
  int fd = d.fd.get();
  d.subdirectories.clear();
#if ZH_LINUX
  if (!d.entered && !d.identity_known) {
    // Opened by its name: its identity, which costs a call anyway, is asked
    // before it is read, and tells its file system.
    struct stat st;
    if (::fstatat(fd, ".", &st, 0) == 0) {
      d.device = st.st_dev;
      d.inode = st.st_ino;
      d.identity_known = true;
    }
  }
  if (!d.entered) d.fills = d.identity_known && FillsEntryBuffer(FileSystemType(fd, d.device));
#endif
  // One entered lies on its parent's file system when its "." has the
  // inode its parent lists it by.
  auto last = [&d] {
    if (d.entered)
      d.fills = d.parent_fills && d.listed_inode != 0 && d.dot_inode == d.listed_inode;
    return d.fills;
  };
  OsResult r = ForEachEntry(
      fd, d.dot_inode,
      [&](const char* name, unsigned char type, std::uint64_t inode) {
        std::string_view n(name);
        if (type == DT_DIR) d.subdirectories.emplace_back(NameHash(n), inode);
        bool link = false;
        EntryKind kind = EntryKindAt(fd, name, type, link);
        receiver.Take(n, kind, link);
      },
      last);
  if (d.entered) d.fills = d.parent_fills && d.listed_inode != 0 && d.dot_inode == d.listed_inode;
  std::sort(d.subdirectories.begin(), d.subdirectories.end());
  return r;
}

OsResult PosixFileSystem::DirectoryIdentity(Handle dir, std::uint64_t& device,
                                            std::uint64_t& inode) {
  Unlook();
  Dir* open = DirOf(dir);
  if (open == nullptr) return OsResult::Other;
  Dir& d = *open;
  if (!d.identity_known) {
    if (d.entered && d.dot_inode != 0 && d.dot_inode == d.listed_inode) {
      // Its "." has the inode its parent lists it by, so it is no mount
      // point: it lies on its parent's device. No call.
      d.device = d.parent_device;
      d.inode = d.dot_inode;
    } else {
      // Looking up "." needs search permission, which fstat would not
      // ask: a directory opened by its name that can be read but not
      // entered answers EACCES here.
      struct stat st;
      if ((d.entered ? ::fstat(d.fd.get(), &st) : ::fstatat(d.fd.get(), ".", &st, 0)) != 0)
        return FromErrno(errno);
      d.device = st.st_dev;
      d.inode = st.st_ino;
    }
    d.identity_known = true;
  }
  device = d.device;
  inode = d.inode;
  return OsResult::Ok;
}

void PosixFileSystem::CloseDirectory(Handle dir) {
  Unlook();
  Dir* d = DirOf(dir);
  if (d == nullptr) return;
  d->fd.reset();
  d->handle = 0;
  // The places are kept while a walk goes on, and given back after it.
  if (--open_dirs_ == 0) {
    std::vector<Dir>().swap(dirs_);
    return;
  }
  // A wide directory's list is not kept for the next.
  if (d->subdirectories.capacity() > kKeptSubdirectories)
    std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(d->subdirectories);
}

OsResult PosixFileSystem::RealPath(Handle dir, std::string& path) {
  Unlook();
  const Dir* d = DirOf(dir);
  if (d == nullptr) return OsResult::Other;
#if ZH_LINUX
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(d->fd.get());
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return OsResult::Other;
  path.assign(buf, static_cast<std::size_t>(n));
  return OsResult::Ok;
#else
  // Without /proc: the directory's path as the system names it once the
  // process stands in it, and back to where it stood.
  UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here) return FromErrno(errno);
  char buf[PATH_MAX];
  bool named = ::fchdir(d->fd.get()) == 0 && ::getcwd(buf, sizeof buf) != nullptr;
  bool back = ::fchdir(here.get()) == 0;
  here.reset();
  if (!named || !back) return OsResult::Other;
  path = buf;
  return OsResult::Ok;
#endif
}

// Keeps an open directory in a free place (or a new one) under a handle
// never given before; the directory is closed when no place can be made.
OsResult PosixFileSystem::Track(UniqueFd fd, Handle& dir) {
  if (!fd) return FromErrno(errno);
  auto free = std::find_if(dirs_.begin(), dirs_.end(), [](const Dir& d) { return d.handle == 0; });
  Dir& d = free != dirs_.end() ? *free : dirs_.emplace_back();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> subdirectories = std::move(d.subdirectories);
  subdirectories.clear();
  d = Dir();
  d.subdirectories = std::move(subdirectories);
  d.handle = dir = ++last_dir_;
  d.fd = std::move(fd);
  ++open_dirs_;
  return OsResult::Ok;
}

// The open directory of a handle; none for a closed one.
PosixFileSystem::Dir* PosixFileSystem::DirOf(Handle dir) {
  for (Dir& d : dirs_) {
    if (d.handle == dir && dir != 0) return &d;
  }
  return nullptr;
}

}  // namespace zh
