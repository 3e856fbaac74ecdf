// The files of the POSIX file system: opening, creating, reading, writing
// and removing them beneath the root, and the drive's lock.

#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix_beneath.h"
#include "platform/posix_entries.h"
#include "platform/posix_platform.h"
#include "platform/posix_system.h"

#if ZH_LINUX
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

namespace zh {

namespace {

bool ReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Makes reads of handle wait; false when they did already.
bool Blocking(Handle handle) {
  int flags = ::fcntl(handle, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 &&
         ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// fsync, again when a signal cut it short: the signal waits for the next
// safe point, and the data must still reach the disk.
int Sync(int fd) {
  int r;
  while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return r;
}

std::string FolderOf(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

PosixFileSystem::PosixFileSystem(const std::string& root, Confinement confinement)
    : walk_(confinement == Confinement::Walk) {
  root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Closed in this order: the open directories, the folder held, a file
// kept from its create, the root.
PosixFileSystem::~PosixFileSystem() {
  for (Dir& d : dirs_) d.fd.reset();
  held_.fd.reset();
  created_.reset();
  root_.reset();
}

std::string PosixFileSystem::CurrentDirectory() { return "C:\\"; }

OsResult PosixFileSystem::Open(const std::string& name, Access access, Handle& handle) {
  Unlook();
  // Another handle may write to the file made.
  made_ = -1;
  // The file the last call made, for writing, while it is still ordinary
  // and has a write bit; whatever comes next, it is not kept longer.
  UniqueFd created = std::move(created_);
  if (created && access != Access::Read && name == created_name_) {
    struct stat st;
    if (::fstat(created.get(), &st) == 0 && S_ISREG(st.st_mode) && !ReadOnly(st)) {
      handle = opened_ = made_ = created.release();  // the caller closes it (Close)
      opened_length_ = made_end_ = static_cast<std::int64_t>(st.st_size);
      return OsResult::Ok;
    }
  }
  if (access == Access::Read) {
    OsResult r = OpenToRead(name, handle);
    if (r != OsResult::NotFound) return r;
  }
  std::string rel;
  struct stat st;
  OsResult r = ResolveExisting(name, rel, &st);
  if (r != OsResult::Ok) return r;
  // The lookup's look at the entry tells what it is, unless it is a link.
  if (S_ISLNK(st.st_mode) && ::fstatat(root_.get(), rel.c_str(), &st, 0) != 0)
    return FromErrno(errno);
  if (S_ISDIR(st.st_mode)) return OsResult::AccessDenied;
  // The tool's own files are ordinary ones: a FIFO, a device or a socket in
  // a table's place would swallow the lap, and is never even opened.
  bool own = access != Access::Read;
  if (own && !S_ISREG(st.st_mode)) return OsResult::NotAFile;
  bool writes = access == Access::Write || access == Access::ReadWrite;
  if (writes && ReadOnly(st)) return OsResult::AccessDenied;
  int flags = access == Access::Write ? O_WRONLY : access == Access::ReadWrite ? O_RDWR : O_RDONLY;
  // Non-blocking only for the open itself, so a FIFO cannot hang the run.
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  UniqueFd fd(own ? OpenBeneath(rel, flags, 0) : ::openat(root_.get(), rel.c_str(), flags));
  if (!fd) return FromErrno(errno);
  // What was opened is checked again, in case the entry changed meanwhile.
  if (own && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return OsResult::NotAFile;
  // An ordinary file never blocks: only another kind needs blocking again.
  if (!own) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  handle = fd.release();  // the caller closes it (Close)
  if (own) {
    opened_ = handle;
    opened_length_ = static_cast<std::int64_t>(st.st_size);
  }
  return OsResult::Ok;
}

OsResult PosixFileSystem::Lookup(const std::string& name, DirEntry& entry) {
  Unlook();
  std::string rel;
  struct stat st = {};
  OsResult r = ResolveExisting(name, rel, &st);
  if (r == OsResult::Ok || r == OsResult::NotFound) {
    looked_.valid = true;
    looked_.name = name;
    looked_.result = r;
    looked_.rel = rel;
    looked_.status = st;
  }
  if (r != OsResult::Ok) return r;
  entry.name = rel.substr(rel.rfind('/') + 1);
  entry.link = S_ISLNK(st.st_mode);
  if (entry.link && ::fstatat(root_.get(), rel.c_str(), &st, 0) != 0) st.st_mode = 0;
  entry.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
               : S_ISREG(st.st_mode) ? EntryKind::File
                                     : EntryKind::Other;
  return OsResult::Ok;
}

bool PosixFileSystem::HeldAtLastRead(const std::string& name, bool& held) {
  Unlook();
  return names_.RootHeld(name, held);
}

// Where the last call was a Lookup of the same name, its answer: the
// entry's path and status, or where a new file of that name belongs.
OsResult PosixFileSystem::Resolved(const std::string& name, std::string& rel, struct stat* last) {
  const bool looked = looked_.valid && looked_.name == name;
  Unlook();
  if (!looked) return ResolveExisting(name, rel, last);
  rel = looked_.rel;
  if (last != nullptr) *last = looked_.status;
  return looked_.result;
}

OsResult PosixFileSystem::Create(const std::string& name) {
  std::string rel;
  OsResult r = Resolved(name, rel);
  if (r == OsResult::Ok) return OsResult::Ok;
  if (r != OsResult::NotFound) return r;
  // rel holds the directory that exists and the final name in upper case.
  UniqueFd fd(OpenBeneath(rel, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  int e = errno;
  names_.Forget(FolderOf(rel));
  if (!fd) return e == EEXIST ? OsResult::Ok : FromErrno(e);
  // Kept for the open that follows a create: the file just made is opened
  // without a second lookup.
  created_ = std::move(fd);
  created_name_ = name;
  return OsResult::Ok;
}

OsResult PosixFileSystem::Read(Handle handle, std::int64_t position, char* buffer,
                               std::size_t count, std::size_t& got) {
  Unlook();
  return ReadFrom(handle, position, buffer, count, got, true);
}

OsResult PosixFileSystem::ReadSome(Handle handle, std::int64_t position, char* buffer,
                                   std::size_t count, std::size_t& got) {
  Unlook();
  return ReadFrom(handle, position, buffer, count, got, false);
}

// Reads until count bytes are there (whole) or one read gave some, and
// always until a read gives bytes or none at the end: a signal (EINTR) is
// no end, nor is a short read of a file or a pipe that has no more yet.
OsResult PosixFileSystem::ReadFrom(Handle handle, std::int64_t position, char* buffer,
                                   std::size_t count, std::size_t& got, bool whole) {
  got = 0;
  bool stream = false;
  while (got < count) {
    ssize_t n = stream ? ::read(handle, buffer + got, count - got)
                       : ::pread(handle, buffer + got, count - got,
                                 static_cast<off_t>(position) + static_cast<off_t>(got));
    if (n < 0) {
      int e = errno;
      // Input that does not come (a FIFO) is waited for until the run is
      // interrupted.
      if (e == EINTR && PendingInterruption() != 0) return OsResult::Interrupted;
      if (e == EINTR) continue;
      if (e == ESPIPE && !stream) {
        stream = true;
        continue;
      }
      // A file to read is opened without blocking, so that opening a FIFO
      // cannot hang; its reads wait.
      if (e == EAGAIN && Blocking(handle)) continue;
      return FromErrno(e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (!whole) break;
  }
  return OsResult::Ok;
}

bool ReadsComeShortOnlyAtTheEnd(int fd) {
#if !ZH_LINUX
  (void)fd;
  return false;
#else
  // Their reads of a file go through the page cache, which gives what was
  // asked unless the file ends first (or the process is being killed).
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#endif
}

OsResult PosixFileSystem::ReadWhole(Handle handle, std::size_t first, std::size_t most,
                                    std::string& data, std::int64_t& length) {
  Unlook();
  if (handle == whole_reads_handle_ && first > 0) {
    data.resize(std::min(first, most));
    ssize_t n;
    while ((n = ::pread(handle, data.data(), data.size(), 0)) < 0 && errno == EINTR &&
           PendingInterruption() == 0) {
    }
    // A file as long as the read or longer, or one that is not what its
    // name was listed as, is read as any other.
    if (n >= 0 && static_cast<std::size_t>(n) < data.size()) {
      data.resize(static_cast<std::size_t>(n));
      length = n;
      return OsResult::Ok;
    }
  }
  return FileSystem::ReadWhole(handle, first, most, data, length);
}

OsResult PosixFileSystem::Write(Handle handle, std::int64_t position, const char* data,
                                std::size_t count, std::size_t& written) {
  Unlook();
  OsResult r = WriteAt(handle, position, data, count, written);
  if (handle == made_)
    made_end_ = std::max(made_end_, position + static_cast<std::int64_t>(written));
  return r;
}

OsResult PosixFileSystem::WriteAt(Handle handle, std::int64_t position, const char* data,
                                  std::size_t count, std::size_t& written) {
  written = 0;
  while (written < count) {
    ssize_t n = ::pwrite(handle, data + written, count - written,
                         static_cast<off_t>(position) + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESPIPE) n = ::write(handle, data + written, count - written);
    if (n < 0) return FromErrno(errno);
    if (n == 0) return OsResult::DiskFull;
    written += static_cast<std::size_t>(n);
  }
  return OsResult::Ok;
}

OsResult PosixFileSystem::SetLength(Handle handle, std::int64_t length) {
  Unlook();
  // A file made empty by the run is as long as what was written to it.
  if (handle == made_ && length == made_end_) return OsResult::Ok;
  made_ = -1;
  if (::ftruncate(handle, static_cast<off_t>(length)) == 0) return OsResult::Ok;
  // A device (such as /dev/full or /dev/null) has no length to set.
  if (errno == EINVAL) return OsResult::Ok;
  return FromErrno(errno);
}

OsResult PosixFileSystem::Length(Handle handle, std::int64_t& length) {
  // Asked right after the open, whose look at the file tells it.
  const bool looked = handle == opened_;
  Unlook();
  if (looked) {
    length = opened_length_;
    return OsResult::Ok;
  }
  struct stat st;
  if (::fstat(handle, &st) != 0) return FromErrno(errno);
  length = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  return OsResult::Ok;
}

OsResult PosixFileSystem::Flush(Handle handle) {
  Unlook();
  if (Sync(handle) == 0) return OsResult::Ok;
  // A pipe or a device has nothing to flush.
  if (errno == EINVAL || errno == EROFS) return OsResult::Ok;
  return FromErrno(errno);
}

OsResult PosixFileSystem::ModifiedTime(Handle handle, std::int64_t& seconds) {
  Unlook();
  struct stat st;
  seconds = 0;
  if (::fstat(handle, &st) != 0) return FromErrno(errno);
  seconds = static_cast<std::int64_t>(st.st_mtime);
  return OsResult::Ok;
}

OsResult PosixFileSystem::FlushDirectory(const std::string& name) {
  Unlook();
  std::string rel;
  OsResult r = ResolveExisting(name, rel);
  if (r != OsResult::Ok) return r;
  UniqueFd fd(::openat(root_.get(), rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FromErrno(errno);
  return Sync(fd.get()) == 0 || errno == EINVAL ? OsResult::Ok : FromErrno(errno);
}

// A handle is the descriptor itself, owned by the layer above until here.
void PosixFileSystem::Close(Handle handle) {
  Unlook();
  if (handle == whole_reads_handle_) whole_reads_handle_ = -1;
  if (handle == made_) made_ = -1;
  ::close(handle);
}

OsResult PosixFileSystem::Remove(const std::string& name) {
  std::string rel;
  struct stat st;
  OsResult r = Resolved(name, rel, &st);
  if (r != OsResult::Ok) return r;
  if (S_ISDIR(st.st_mode)) return OsResult::AccessDenied;
  if (!S_ISLNK(st.st_mode) && ReadOnly(st)) return OsResult::AccessDenied;
  std::size_t slash = rel.rfind('/');
  // An entry of the root is removed from the root itself.
  UniqueFd parent;
  if (slash != std::string::npos) {
    parent.reset(OpenBeneath(rel.substr(0, slash), ZH_O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!parent) return FromErrno(errno);
  }
  std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  int gone = ::unlinkat(parent ? parent.get() : root_.get(), base.c_str(), 0);
  int e = errno;
  parent.reset();
  names_.Forget(FolderOf(rel));
  return gone == 0 ? OsResult::Ok : FromErrno(e);
}

OsResult PosixFileSystem::Rewrite(const std::string& name, const std::string& aside,
                                  Handle handle, const char* data, std::size_t count,
                                  bool& replaced) {
  Unlook();
  made_ = -1;
  replaced = false;
  std::string rel;
  struct stat st;
  OsResult r = ResolveExisting(name, rel, &st);
  if (r != OsResult::Ok) return r;
  if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) return OsResult::Linked;
  if (S_ISDIR(st.st_mode)) return OsResult::AccessDenied;
  if (!S_ISREG(st.st_mode)) return OsResult::NotAFile;
  if (ReadOnly(st)) return OsResult::AccessDenied;
  const std::string folder = FolderOf(rel);
  const std::string base = rel.substr(folder.empty() ? 0 : folder.size() + 1);
  // Everything within the folder, by its descriptor, which is flushed last.
  UniqueFd dir(OpenBeneath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir) return FromErrno(errno);
  names_.Forget(folder);
  // Made new, opened to read and write: once in the name's place it is the
  // handle's. What a run cut short left aside goes first, a link among
  // them: the data is never written through one.
  auto make = [&] {
    return UniqueFd(::openat(dir.get(), aside.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777));
  };
  UniqueFd file = make();
  if (!file && errno == EEXIST) {
    if (::unlinkat(dir.get(), aside.c_str(), 0) != 0 && errno != ENOENT) return FromErrno(errno);
    file = make();
  }
  if (!file) return FromErrno(errno);
  // The new file keeps the old one's owner where the run may give it (as
  // root) and its permissions, which the umask may have cut; where either
  // is refused, the run's own stand.
  struct stat made;
  if (::fstat(file.get(), &made) == 0) {
    bool owned = made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    if (!owned && ::fchown(file.get(), st.st_uid, st.st_gid) == 0) made.st_mode = 0;
    if ((made.st_mode & 07777) != (st.st_mode & 07777)) ::fchmod(file.get(), st.st_mode & 07777);
  }
  std::size_t written = 0;
  r = WriteAt(file.get(), 0, data, count, written);
  if (r == OsResult::Ok && Sync(file.get()) != 0) r = FromErrno(errno);
  if (r == OsResult::Ok && ::renameat(dir.get(), aside.c_str(), dir.get(), base.c_str()) != 0)
    r = FromErrno(errno);
  if (r != OsResult::Ok) {
    file.reset();
    ::unlinkat(dir.get(), aside.c_str(), 0);
    return r;
  }
  replaced = true;
  // The handle takes the new file, under the number it had.
  if (::dup3(file.get(), handle, O_CLOEXEC) < 0) r = FromErrno(errno);
  file.reset();
  if (Sync(dir.get()) != 0 && errno != EINVAL && r == OsResult::Ok) r = FromErrno(errno);
  return r;
}

// A path handed to the system holds at most PATH_MAX bytes with its NUL.
std::size_t PosixFileSystem::LongestPath() { return PATH_MAX - 1; }

OsResult PosixFileSystem::LockDrive(int seconds) {
  Unlook();
  if (!root_) return OsResult::PathNotFound;
  return WaitForFlock(root_.get(), LOCK_EX, seconds);
}

void PosixFileSystem::UnlockDrive() {
  Unlook();
  if (root_) ::flock(root_.get(), LOCK_UN);
}

// Files are written only beneath the start directory: a symbolic link
// that leads out of it may be read through, never written through.
int PosixFileSystem::OpenBeneath(const std::string& rel, int flags, mode_t mode) {
  long fd = -1;
#if ZH_LINUX
  if (!walk_) {
    struct open_how how = {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = flags & (O_CREAT | O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    fd = ::syscall(SYS_openat2, root_.get(), rel.c_str(), &how, sizeof how);
    // Kernels before 5.6 lack openat2 (ENOSYS), and a seccomp filter may
    // refuse it (EPERM, or ENOSYS again): walk the path instead, never
    // openat, which would follow a link out of the directory.
    if (fd < 0 && errno == ENOSYS) walk_ = true;
  }
#else
  walk_ = true;  // openat2 is Linux's
#endif
  if (walk_ || (fd < 0 && errno == EPERM)) fd = WalkBeneath(root_.get(), rel, flags, mode);
  if (fd < 0 && errno == EXDEV) errno = EACCES;
  return static_cast<int>(fd);
}

std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root_directory,
                                               Confinement confinement) {
  return std::make_unique<PosixFileSystem>(root_directory, confinement);
}

std::unique_ptr<FileSystem> NewFileSystem(const std::string& root_directory) {
  return NewPosixFileSystem(root_directory);
}

}  // namespace zh
