#include "platform/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/ascii.h"
#include "base/interruption.h"
#include "platform/posix_beneath.h"
#include "platform/posix_entries.h"
#include "platform/posix_names.h"
#include "platform/posix_system.h"
#include "platform/posix_watch.h"

#if ZH_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace zh {

namespace {

// errno to the system's answer, in one place.
OsResult FromErrno(int e) {
  switch (e) {
    case 0:
      return OsResult::Ok;
    case ENOENT:
      return OsResult::NotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return OsResult::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADF:
    case EEXIST:
      return OsResult::AccessDenied;
    case ETXTBSY:
    case EAGAIN:
    case EBUSY:
      return OsResult::SharingViolation;
    case EROFS:
      return OsResult::WriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OsResult::DiskFull;
    case EMLINK:
      return OsResult::DirectoryFull;
    case EMFILE:
    case ENFILE:
      return OsResult::NoHandles;
    case ENOMEM:
      return OsResult::NoMemory;
    case EIO:
      return OsResult::IoError;
    default:
      return OsResult::Other;
  }
}

bool ReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem(const std::string& root, Confinement confinement)
      : walk_(confinement == Confinement::Walk) {
    root_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~PosixFileSystem() override {
    for (const Dir& d : dirs_) {
      if (d.handle != 0) ::close(d.fd);
    }
    if (held_.fd >= 0) ::close(held_.fd);
    if (root_ >= 0) ::close(root_);
  }

  std::string CurrentDirectory() override { return "C:\\"; }

  OsResult Open(const std::string& name, Access access, Handle& handle) override {
    if (access == Access::Read) {
      OsResult r = OpenToRead(name, handle);
      if (r != OsResult::NotFound) return r;
    }
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r != OsResult::Ok) return r;
    struct stat st;
    if (::fstatat(root_, rel.c_str(), &st, 0) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return OsResult::AccessDenied;
    // The tool's own files are ordinary ones: a FIFO, a device or a socket in
    // a table's place would swallow the lap, and is never even opened.
    bool own = access != Access::Read;
    if (own && !S_ISREG(st.st_mode)) return OsResult::NotAFile;
    bool writes = access == Access::Write || access == Access::ReadWrite;
    if (writes && ReadOnly(st)) return OsResult::AccessDenied;
    int flags = access == Access::Write       ? O_WRONLY
                : access == Access::ReadWrite ? O_RDWR
                                              : O_RDONLY;
    // Non-blocking only for the open itself, so a FIFO cannot hang the run.
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = own ? OpenBeneath(rel, flags, 0) : ::openat(root_, rel.c_str(), flags);
    if (fd < 0) return FromErrno(errno);
    // What was opened is checked again, in case the entry changed meanwhile.
    if (own && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      return OsResult::NotAFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = fd;
    return OsResult::Ok;
  }

  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r != OsResult::Ok) return r;
    struct stat st;
    if (::fstatat(root_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    entry.name = rel.substr(rel.rfind('/') + 1);
    entry.link = S_ISLNK(st.st_mode);
    if (entry.link && ::fstatat(root_, rel.c_str(), &st, 0) != 0) st.st_mode = 0;
    entry.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
                 : S_ISREG(st.st_mode) ? EntryKind::File
                                       : EntryKind::Other;
    return OsResult::Ok;
  }

  OsResult Create(const std::string& name) override {
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r == OsResult::Ok) return OsResult::Ok;
    if (r != OsResult::NotFound) return r;
    // rel holds the directory that exists and the final name in upper case.
    int fd = OpenBeneath(rel, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    int e = errno;
    names_.Forget(FolderOf(rel));
    if (fd < 0) return e == EEXIST ? OsResult::Ok : FromErrno(e);
    ::close(fd);
    return OsResult::Ok;
  }

  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override {
    return ReadFrom(handle, position, buffer, count, got, true);
  }

  OsResult ReadSome(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                    std::size_t& got) override {
    return ReadFrom(handle, position, buffer, count, got, false);
  }

  // Reads until count bytes are there (whole) or one read gave some, and
  // always until a read gives bytes or none at the end: a signal (EINTR) is
  // no end, nor is a short read of a file or a pipe that has no more yet.
  OsResult ReadFrom(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                    std::size_t& got, bool whole) {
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

  // Makes reads of handle wait; false when they did already.
  static bool Blocking(Handle handle) {
    int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 &&
           ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }

  OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                 std::size_t& written) override {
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

  OsResult SetLength(Handle handle, std::int64_t length) override {
    if (::ftruncate(handle, static_cast<off_t>(length)) == 0) return OsResult::Ok;
    // A device (such as /dev/full or /dev/null) has no length to set.
    if (errno == EINVAL) return OsResult::Ok;
    return FromErrno(errno);
  }

  OsResult Length(Handle handle, std::int64_t& length) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return FromErrno(errno);
    length = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    return OsResult::Ok;
  }

  OsResult Flush(Handle handle) override {
    if (Sync(handle) == 0) return OsResult::Ok;
    // A pipe or a device has nothing to flush.
    if (errno == EINVAL || errno == EROFS) return OsResult::Ok;
    return FromErrno(errno);
  }

  // fsync, again when a signal cut it short: the signal waits for the next
  // safe point, and the data must still reach the disk.
  static int Sync(int fd) {
    int r;
    while ((r = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    return r;
  }

  OsResult FlushDirectory(const std::string& name) override {
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r != OsResult::Ok) return r;
    int fd = ::openat(root_, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    r = Sync(fd) == 0 || errno == EINVAL ? OsResult::Ok : FromErrno(errno);
    ::close(fd);
    return r;
  }

  void Close(Handle handle) override { ::close(handle); }

  OsResult Remove(const std::string& name) override {
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r != OsResult::Ok) return r;
    struct stat st;
    if (::fstatat(root_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return OsResult::AccessDenied;
    if (!S_ISLNK(st.st_mode) && ReadOnly(st)) return OsResult::AccessDenied;
    std::size_t slash = rel.rfind('/');
    int parent = OpenBeneath(slash == std::string::npos ? "." : rel.substr(0, slash),
                             ZH_O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (parent < 0) return FromErrno(errno);
    std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    int gone = ::unlinkat(parent, base.c_str(), 0);
    int e = errno;
    ::close(parent);
    names_.Forget(FolderOf(rel));
    return gone == 0 ? OsResult::Ok : FromErrno(e);
  }

  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    std::string rel;
    OsResult r = ResolveExisting(name, rel);
    if (r == OsResult::NotFound) return OsResult::PathNotFound;
    if (r != OsResult::Ok) return r;
    return Track(::openat(root_, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir);
  }

  // Opened as "entry/.", which looks up "." in it: a directory that can be
  // read but not entered (no search permission) is refused by the open
  // itself, and nothing in it could be opened anyway.
  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override {
    const Dir* open = DirOf(parent);
    if (open == nullptr) return OsResult::Other;
    sub_path_.assign(entry).append("/.");
    OsResult t =
        Track(::openat(open->fd, sub_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir);
    if (t != OsResult::Ok) return t;
    // Track may have moved the directories.
    const Dir& p = *DirOf(parent);
    Dir& d = *DirOf(dir);
    d.entered = true;
    if (p.identity_known) {
      d.parent_device = p.device;
      d.listed_inode = p.Listed(entry);
    }
    return t;
  }

  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    Dir* open = DirOf(dir);
    if (open == nullptr) return OsResult::Other;
    Dir& d = *open;
    int fd = d.fd;
    d.subdirectories.clear();
    OsResult r = ForEachEntry(
        fd, d.dot_inode, [&](const char* name, unsigned char type, std::uint64_t inode) {
          std::string_view n(name);
          if (type == DT_DIR) d.subdirectories.emplace_back(NameHash(n), inode);
          struct stat lst;
          if (type == DT_UNKNOWN && ::fstatat(fd, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISLNK(lst.st_mode))
            type = DT_LNK;
          bool link = type == DT_LNK;
          if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name, &st, 0) == 0) {
              type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
          }
          EntryKind kind = type == DT_DIR   ? EntryKind::Directory
                           : type == DT_REG ? EntryKind::File
                                            : EntryKind::Other;
          receiver.Take(n, kind, link);
        });
    std::sort(d.subdirectories.begin(), d.subdirectories.end());
    return r;
  }

  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override {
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
        if ((d.entered ? ::fstat(d.fd, &st) : ::fstatat(d.fd, ".", &st, 0)) != 0)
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

  void CloseDirectory(Handle dir) override {
    Dir* d = DirOf(dir);
    if (d == nullptr) return;
    ::close(d->fd);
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

  OsResult RealPath(Handle dir, std::string& path) override {
    const Dir* d = DirOf(dir);
    if (d == nullptr) return OsResult::Other;
#if ZH_LINUX
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(d->fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return OsResult::Other;
    path.assign(buf, static_cast<std::size_t>(n));
    return OsResult::Ok;
#else
    // Without /proc: the directory's path as the system names it once the
    // process stands in it, and back to where it stood.
    int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return FromErrno(errno);
    char buf[PATH_MAX];
    bool named = ::fchdir(d->fd) == 0 && ::getcwd(buf, sizeof buf) != nullptr;
    bool back = ::fchdir(here) == 0;
    ::close(here);
    if (!named || !back) return OsResult::Other;
    path = buf;
    return OsResult::Ok;
#endif
  }

  // A path handed to the system holds at most PATH_MAX bytes with its NUL.
  std::size_t LongestPath() override { return PATH_MAX - 1; }

  OsResult LockDrive(int seconds) override {
    if (root_ < 0) return OsResult::PathNotFound;
    return WaitForFlock(root_, LOCK_EX, seconds);
  }

  void UnlockDrive() override {
    if (root_ >= 0) ::flock(root_, LOCK_UN);
  }

 private:
  // Files are written only beneath the start directory: a symbolic link
  // that leads out of it may be read through, never written through.
  int OpenBeneath(const std::string& rel, int flags, mode_t mode) {
    long fd = -1;
#if ZH_LINUX
    if (!walk_) {
      struct open_how how = {};
      how.flags = static_cast<std::uint64_t>(flags);
      how.mode = flags & (O_CREAT | O_TMPFILE) ? mode : 0;
      how.resolve = RESOLVE_BENEATH;
      fd = ::syscall(SYS_openat2, root_, rel.c_str(), &how, sizeof how);
      // Kernels before 5.6 lack openat2 (ENOSYS), and a seccomp filter may
      // refuse it (EPERM, or ENOSYS again): walk the path instead, never
      // openat, which would follow a link out of the directory.
      if (fd < 0 && errno == ENOSYS) walk_ = true;
    }
#else
    walk_ = true;  // openat2 is Linux's
#endif
    if (walk_ || (fd < 0 && errno == EPERM)) fd = WalkBeneath(root_, rel, flags, mode);
    if (fd < 0 && errno == EXDEV) errno = EACCES;
    return static_cast<int>(fd);
  }

  // Keeps an open directory in a free place (or a new one) under a handle
  // never given before.
  OsResult Track(int fd, Handle& dir) {
    if (fd < 0) return FromErrno(errno);
    auto free =
        std::find_if(dirs_.begin(), dirs_.end(), [](const Dir& d) { return d.handle == 0; });
    Dir& d = free != dirs_.end() ? *free : dirs_.emplace_back();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> subdirectories =
        std::move(d.subdirectories);
    subdirectories.clear();
    d = Dir();
    d.subdirectories = std::move(subdirectories);
    d.handle = dir = ++last_dir_;
    d.fd = fd;
    ++open_dirs_;
    return OsResult::Ok;
  }

  static std::uint64_t NameHash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
  }

  // Calls f(name, d_type, d_ino) for every entry of the open directory fd
  // but "." and "..", with no allocation and no extra system calls per
  // directory on Linux. The inode "." is listed with goes to dot.
  template <typename F>
  OsResult ForEachEntry(int fd, std::uint64_t& dot, F&& f) {
    int failed = ForEachDirectoryEntry(
        fd, dirent_buffer_, [&](const char* name, unsigned char type, std::uint64_t inode) {
          if (name[0] == '.' && (name[1] == '\0' || std::strcmp(name, "..") == 0)) {
            if (name[1] == '\0') dot = inode;
            return;
          }
          f(name, type, inode);
        });
    return failed == 0 ? OsResult::Ok : FromErrno(failed);
  }

  // The other entries of directory rel (relative to the root) whose names
  // equal want without regard to case, in ascending byte order.
  std::vector<std::string> OtherSpellings(const std::string& rel, const std::string& want) {
    std::vector<std::string> found;
    struct stat st;
    if (::fstatat(root_, rel.empty() ? "." : rel.c_str(), &st, 0) != 0 ||
        !names_.SpellingsOf(root_, rel, st, want, found))
      return {};
    found.erase(std::remove(found.begin(), found.end(), want), found.end());
    return found;
  }

  // Opens a file to read the quick way: by the exact spelling, and when that
  // misses, by the spellings of its last name that the folder of the exact
  // spelling of the rest holds. Both find what Find finds when they find
  // anything. NotFound leaves the rest to the way of every other access.
  // What is opened is not looked at: a directory refuses the first read, and
  // a FIFO or a device is made to wait at its first read that would not.
  OsResult OpenToRead(const std::string& name, Handle& handle) {
    std::string& rel = read_path_;
    std::size_t folder_length;
    OsResult r = Relative(name, rel, folder_length);
    if (r != OsResult::Ok || rel.empty()) return r == OsResult::Ok ? OsResult::NotFound : r;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const std::string_view folder(rel.data(), folder_length);
    // Where the exact spelling missed last time, the folder's names come
    // first: one call to tell that they still hold, none to miss.
    if (!missed_ || folder != missed_folder_) {
      int fd = ::openat(root_, rel.c_str(), flags);
      if (fd >= 0) {
        handle = fd;
        return OsResult::Ok;
      }
    }
    missed_ = false;
    // A path the system does not take by name is not opened another way.
    if (rel.size() > LongestPath()) return OsResult::NotFound;
    const std::string_view last =
        std::string_view(rel).substr(folder_length == 0 ? 0 : folder_length + 1);
    // The folder is held open while its files are read, so that telling
    // its names still hold, and opening by them, takes no walk of the path.
    if (held_.fd < 0 && held_.asked == folder && Waiting(held_.settling)) return OsResult::NotFound;
    if ((held_.fd < 0 || held_.asked != folder || !StillChosen()) && !Hold(folder))
      return OsResult::NotFound;
    struct stat st;
    if (::fstat(held_.fd, &st) != 0 || !S_ISDIR(st.st_mode)) return OsResult::NotFound;
    const FolderNames::Names* names = names_.Of(root_, held_.real, st);
    if (names == nullptr) return OsResult::NotFound;
    std::size_t first, end;
    FolderNames::Spellings(*names, last, first, end);
    if (first == end) return OsResult::NotFound;
    FolderNames::Name pick = (*names)[first];
    for (std::size_t i = first; i < end; ++i) {
      if ((*names)[i].name == last) pick = (*names)[i];
    }
    if (pick.name != last || held_.real != folder) {
      missed_ = true;
      if (missed_folder_ != folder) missed_folder_ = folder;
    }
    int fd = ::openat(held_.fd, pick.name.data(), flags);  // ends in a NUL
    if (fd < 0) return OsResult::NotFound;
    handle = fd;
    return OsResult::Ok;
  }

  // Holds the folder that a file to read of the folder part asked is looked
  // for in first, as Find looks: at each level the spelling asked, the
  // upper-case one, then the others in byte order, the first that is a
  // directory. Find goes on to other folders only when the file is not in
  // this one, which OpenToRead leaves to it. Where a level's spelling is
  // not the one asked, the folder above chose it by its names: it is noted
  // with its status, and the choice holds only while that is unchanged.
  bool Hold(std::string_view asked) {
    if (held_.fd >= 0) ::close(held_.fd);
    held_.fd = -1;
    held_.asked = asked;
    held_.real.clear();
    held_.choosers.clear();
    held_.settling = {};
    for (std::size_t i = 0; i < asked.size();) {
      std::size_t end = std::min(asked.find('/', i), asked.size());
      const std::string part(asked.substr(i, end - i));
      i = end + 1;
      const std::size_t parent_length = held_.real.size();
      if (IsDirectory(Joined(held_.real, part))) {
        held_.real = Joined(held_.real, part);
        continue;
      }
      const std::string parent = held_.real;
      struct stat st;
      int fd = ::openat(root_, parent.empty() ? "." : parent.c_str(),
                        ZH_O_PATH | O_DIRECTORY | O_CLOEXEC);
      // A folder changed moments ago cannot tell a change by its times yet:
      // until it can, its files are found the way of every other access.
      bool settled =
          fd >= 0 && ::fstat(fd, &st) == 0 && FolderNames::Settled(fd, st, &held_.settling);
      if (fd >= 0) ::close(fd);
      if (!settled) return false;
      // As Find tries them: the upper-case spelling before the folder is
      // read, then the folder's others in byte order.
      const std::string upper = UpperCaseAscii(part);
      if (upper != part && IsDirectory(Joined(parent, upper))) {
        held_.real = Joined(parent, upper);
      } else {
        for (const std::string& spelling : OtherSpellings(parent, part)) {
          if (spelling != upper && IsDirectory(Joined(parent, spelling))) {
            held_.real = Joined(parent, spelling);
            break;
          }
        }
      }
      if (held_.real.size() == parent_length) return false;
      held_.choosers.push_back(HeldFolder::Chooser{parent, st});
    }
    held_.fd = ::openat(root_, held_.real.empty() ? "." : held_.real.c_str(),
                        ZH_O_PATH | O_DIRECTORY | O_CLOEXEC);
    return held_.fd >= 0;
  }

  // Whether the folders that chose the held folder's spellings are as they
  // were.
  bool StillChosen() {
    for (const HeldFolder::Chooser& c : held_.choosers) {
      struct stat st;
      if (::fstatat(root_, c.rel.empty() ? "." : c.rel.c_str(), &st, 0) != 0 ||
          !FolderNames::SameStatus(c.status, st))
        return false;
    }
    return true;
  }

  // Whether it is not yet the time until.
  static bool Waiting(const struct timespec& until) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Earlier(now, until);
  }

  bool IsDirectory(const std::string& rel) {
    struct stat st;
    return ::fstatat(root_, rel.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  static std::string FolderOf(const std::string& rel) {
    std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
  }

  // Finds the components in turn, each in the directory the ones before
  // it found: the spelling given first, and only when the rest of the name
  // leads nowhere below it, the other spellings. True with the relative path
  // of the first existing entry. Otherwise `deepest` is set, once, to the
  // first directory chain that holds all but the last component, with the
  // last one in upper case appended. A loop with one path string, so a deep
  // name costs neither stack nor a copy of the path per component.
  bool Find(const std::vector<std::string>& parts, std::string& found, std::string& deepest) {
    struct Component {
      std::size_t dir_length;           // of path, the directory it is looked for in
      std::size_t tried = 0;            // spellings tried: the given one, then others
      std::vector<std::string> others;  // when the given one leads nowhere
      bool read = false;                // the folder's spellings are among others
    };
    std::string path;
    std::vector<Component> road;
    road.push_back(Component{0, 0, {}, false});
    while (!road.empty()) {
      Component& c = road.back();
      const std::size_t i = road.size() - 1;
      path.resize(c.dir_length);
      // The other spellings in byte order begin with the upper-case one,
      // when it exists, since upper-case letters sort first: it is tried
      // before the folder is read, and the folder's others after it.
      if (c.tried == 1 && !c.read && c.others.empty()) {
        std::string upper = UpperCaseAscii(parts[i]);
        if (upper != parts[i]) c.others.push_back(std::move(upper));
      }
      if (c.tried > c.others.size() && !c.read) {
        c.read = true;
        for (std::string& other : OtherSpellings(path, parts[i])) {
          if (c.others.empty() || other != c.others.front()) c.others.push_back(std::move(other));
        }
      }
      if (c.tried > c.others.size()) {
        if (i + 1 == parts.size() && deepest.empty())
          deepest = Joined(path, UpperCaseAscii(parts[i]));
        road.pop_back();
        continue;
      }
      const std::string& name = c.tried == 0 ? parts[i] : c.others[c.tried - 1];
      ++c.tried;
      if (!path.empty()) path += '/';
      path += name;
      struct stat st;
      if (i + 1 == parts.size()) {
        if (::fstatat(root_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        found = path;
        return true;
      }
      if (::fstatat(root_, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        road.push_back(Component{path.size(), 0, {}, false});
    }
    return false;
  }

  static std::string Joined(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
  }

  // The components of a full name "C:\A\B".
  OsResult Split(const std::string& name, std::vector<std::string>& parts) {
    std::string rel;
    std::size_t folder_length;
    OsResult r = Relative(name, rel, folder_length);
    for (std::size_t i = 0; r == OsResult::Ok && i < rel.size();) {
      std::size_t end = std::min(rel.find('/', i), rel.size());
      parts.emplace_back(rel, i, end - i);
      i = end + 1;
    }
    return r;
  }

  // The path relative to the root of a full name "C:\A\B": "A/B", with
  // the length of its folder part, "A" (0 at the root).
  OsResult Relative(const std::string& name, std::string& rel, std::size_t& folder_length) {
    if (root_ < 0) return OsResult::PathNotFound;
    if (name.size() < 3 || UpperCaseAscii(name[0]) != 'C' || name[1] != ':')
      return OsResult::NoDrive;
    rel.clear();
    folder_length = 0;
    for (std::size_t i = 3; i < name.size();) {
      std::size_t end = name.find('\\', i);
      if (end == std::string::npos) end = name.size();
      if (end > i) {
        if (!rel.empty()) {
          folder_length = rel.size();
          rel += '/';
        }
        rel.append(name, i, end - i);
      }
      i = end + 1;
    }
    return OsResult::Ok;
  }

  // Resolves a full name "C:\A\B" to a path relative to the root. NotFound
  // leaves in rel where a new file of that name belongs; PathNotFound when
  // a directory on the way is missing.
  OsResult ResolveExisting(const std::string& name, std::string& rel) {
    std::vector<std::string> parts;
    OsResult r = Split(name, parts);
    if (r != OsResult::Ok) return r;
    if (parts.empty()) {
      rel = ".";
      return OsResult::Ok;
    }
    std::string deepest;
    if (Find(parts, rel, deepest)) return OsResult::Ok;
    if (deepest.empty()) return OsResult::PathNotFound;
    rel = deepest;
    return OsResult::NotFound;
  }

  int root_ = -1;
  bool walk_ = false;  // confine by walking, not by openat2
  Handle last_dir_ = 0;
  // An open directory, and what tells its identity without a call.
  struct Dir {
    Handle handle = 0;  // 0 while the place is free
    int fd = -1;
    bool entered = false;            // opened as "entry/.": it can be entered
    std::uint64_t dot_inode = 0;     // as its "." is listed; 0 before it is read
    std::uint64_t listed_inode = 0;  // as its parent lists it; 0 when not known
    std::uint64_t parent_device = 0;
    bool identity_known = false;
    std::uint64_t device = 0, inode = 0;
    // The subdirectories it lists: a hash of the name and the inode.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> subdirectories;

    std::uint64_t Listed(const std::string& name) const {
      std::uint64_t h = NameHash(name);
      auto at = std::lower_bound(subdirectories.begin(), subdirectories.end(),
                                 std::make_pair(h, std::uint64_t{0}));
      // Two names of one hash tell nothing.
      if (at == subdirectories.end() || at->first != h) return 0;
      if (at + 1 != subdirectories.end() && (at + 1)->first == h) return 0;
      return at->second;
    }
  };
  // The open directories, few at a time, in places reused.
  std::vector<Dir> dirs_;
  std::size_t open_dirs_ = 0;
  static constexpr std::size_t kKeptSubdirectories = 64;
  // The open directory of a handle; none for a closed one.
  Dir* DirOf(Handle dir) {
    for (Dir& d : dirs_) {
      if (d.handle == dir && dir != 0) return &d;
    }
    return nullptr;
  }
  std::string sub_path_;
  std::vector<char> dirent_buffer_ = std::vector<char>(32 * 1024);
  FolderNames names_;
  // The folder, by the exact spelling, where a file to read missed its
  // spelling last.
  bool missed_ = false;
  std::string read_path_;  // reused by OpenToRead
  std::string missed_folder_;
  // The folder whose files OpenToRead last read by kept names.
  struct HeldFolder {
    std::string asked;  // as the name spelt it
    std::string real;   // the folder held
    int fd = -1;
    struct Chooser {
      std::string rel;
      struct stat status;
    };
    std::vector<Chooser> choosers;  // folders whose names chose a spelling
    struct timespec settling = {};  // when one that could not tell yet will
  } held_;
};

// The signals that interrupt a run, and whether each was ignored when the
// process started (under nohup, say): those stay ignored.
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class PosixInterpreter final : public Interpreter {
 public:
  std::vector<std::string> Environment() override {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
    return entries;
  }

  OsResult Run(const std::string& program, const std::vector<std::string>& arguments) override {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program starts as a shell would start it: the signals this process
    // ignores for itself back at their defaults, none blocked.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t to_default, none;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    sigaddset(&to_default, SIGXFSZ);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &to_default);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int e = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (e != 0) return FromErrno(e);
    int status;
    bool passed_on = false;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      // Ctrl-C reaches the program by itself; a signal sent to this process
      // alone is passed on, so that the run does not wait on.
      if (PendingInterruption() != 0 && !passed_on) {
        ::kill(pid, PendingInterruption());
        passed_on = true;
      }
    }
    return OsResult::Ok;
  }
};

// The terminal's settings, for the signal handlers: as found, with echo off
// for the run, and raw for the key prompt.
enum TerminalMode { kAsFound, kQuiet, kRaw };
struct termios found_termios, quiet_termios, raw_termios;
volatile sig_atomic_t have_termios = 0;
volatile sig_atomic_t terminal_mode = kAsFound;
volatile sig_atomic_t stdout_sequences = 0;

// Only a process in the terminal's foreground may set it; a background one
// would be stopped for trying.
void ApplyTerminalMode() {
  if (!have_termios || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  const struct termios* t = terminal_mode == kQuiet ? &quiet_termios
                            : terminal_mode == kRaw ? &raw_termios
                                                    : &found_termios;
  ::tcsetattr(STDIN_FILENO, TCSANOW, t);
}

// The terminal as it was found: its settings, default colours, a visible
// cursor. Safe in a signal handler.
void RestoreTerminal() {
  int mode = terminal_mode;
  terminal_mode = kAsFound;
  ApplyTerminalMode();
  terminal_mode = mode;
  if (stdout_sequences) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
}

void OnInterrupt(int signal) { RequestInterruption(signal); }

void OnContinue(int) {
  int saved = errno;
  ApplyTerminalMode();
  errno = saved;
}

// Ctrl-Z: the terminal goes back to the shell as it was found, and comes
// back as the run had it on "fg" (OnContinue).
void OnStop(int) {
  int saved = errno;
  RestoreTerminal();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Continued: OnContinue has set the terminal again.
  struct sigaction again = {};
  again.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &again, nullptr);
  errno = saved;
}

// Installs handler for the signal unless the signal was ignored when the
// process started. No SA_RESTART: a wait returns, and the run looks at the
// interruption.
void HandleSignal(int signal, void (*handler)(int)) {
  struct sigaction old;
  if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Whether the user's locale is UTF-8: as the C library reads it, or, when the
// named locale is not installed (common in containers), as its name says.
bool LocaleIsUtf8() {
  const char* previous = ::setlocale(LC_CTYPE, nullptr);
  std::string keep = previous ? previous : "C";
  bool utf8 = false;
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  } else {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      std::string v = UpperCaseAscii(std::string(value));
      utf8 = v.find("UTF-8") != std::string::npos || v.find("UTF8") != std::string::npos;
      break;
    }
  }
  ::setlocale(LC_CTYPE, keep.c_str());
  return utf8;
}

// A terminal that takes no control sequences: TERM unset, empty or "dumb".
bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// The largest screen the model keeps; a bigger terminal shows it at its
// top left.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1024;

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() {
    stdin_console_ = ::isatty(STDIN_FILENO) == 1;
    stdout_console_ = ::isatty(STDOUT_FILENO) == 1;
    sequences_ = stdout_console_ && !DumbTerminal();
    stdout_sequences = sequences_;
    utf8_ = LocaleIsUtf8();
    if (stdin_console_ && ::tcgetattr(STDIN_FILENO, &found_termios) == 0) {
      quiet_termios = found_termios;
      quiet_termios.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
      raw_termios = found_termios;
      // No echo, no line editing, and Ctrl-C is a key like any other.
      raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
      raw_termios.c_cc[VMIN] = 1;
      raw_termios.c_cc[VTIME] = 0;
      have_termios = 1;
      terminal_mode = kQuiet;
      ApplyTerminalMode();
      HandleSignal(SIGTSTP, OnStop);
      HandleSignal(SIGCONT, OnContinue);
    }
  }
  ~PosixTerminal() override {
    terminal_mode = kAsFound;
    ApplyTerminalMode();
  }

  bool StdinIsConsole() override { return stdin_console_; }
  bool StdoutIsConsole() override { return stdout_console_; }
  bool ControlSequences() override { return sequences_; }

  OsResult WriteStdout(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) return OsResult::ReaderGone;
      if (n < 0) return FromErrno(errno);
      if (n == 0) return OsResult::IoError;
      done += static_cast<std::size_t>(n);
    }
    return OsResult::Ok;
  }

  void Size(int& columns, int& rows) override {
    columns = 80;
    rows = 25;
    struct winsize ws;
    if (stdout_console_ && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
        ws.ws_row > 1) {
      columns = std::min<int>(ws.ws_col, kMaxColumns);
      rows = std::min<int>(ws.ws_row, kMaxRows);
    }
  }

  bool Utf8() override { return utf8_; }

  void WaitForKey() override {
    if (!have_termios) return;
    terminal_mode = kRaw;
    ApplyTerminalMode();
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    char c;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR && PendingInterruption() == 0) {
    }
    // The rest of a multi-byte key (an arrow's escape sequence) goes too,
    // so nothing is left behind for the shell.
    struct termios rest_of_key = raw_termios;
    rest_of_key.c_cc[VMIN] = 0;
    rest_of_key.c_cc[VTIME] = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &rest_of_key);
    char rest[64];
    while (n > 0 && ::read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    terminal_mode = kQuiet;
    ApplyTerminalMode();
  }

  void EndBySignal(int signal) override {
    RestoreTerminal();
    have_termios = 0;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }

 private:
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool sequences_ = false;
  bool utf8_ = false;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root_directory,
                                               Confinement confinement) {
  return std::make_unique<PosixFileSystem>(root_directory, confinement);
}

// INT, TERM, HUP and QUIT: the handler only notes the interruption.
void StartProcess(const char* program) {
  NotePosixProgram(program);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  // A write to a closed pipe fails instead of ending the run; past a file
  // size limit a write fails (EFBIG, a full disk to the tool) too.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  for (int s : kInterruptingSignals) HandleSignal(s, OnInterrupt);
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::unique_ptr<Interpreter> NewPosixInterpreter() { return std::make_unique<PosixInterpreter>(); }

std::unique_ptr<Terminal> NewPosixTerminal() { return std::make_unique<PosixTerminal>(); }

std::unique_ptr<FileSystem> NewFileSystem(const std::string& root_directory) {
  return NewPosixFileSystem(root_directory);
}

std::unique_ptr<Interpreter> NewInterpreter() { return NewPosixInterpreter(); }

std::unique_ptr<Terminal> NewTerminal() { return NewPosixTerminal(); }

std::unique_ptr<Observer> NewObserver() { return NewPosixObserver(); }

}  // namespace zh
