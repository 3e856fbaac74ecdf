/*
 * Builds and deletes deep chains of nested folders one name at a time through directory
 * descriptors, so that the paths given to the kernel do not grow with the level. The constructor
 * makes the chain, and Open walks it again from the base for each Write and Exists. The destructor
 * hands the top folder to RemoveTree, which empties a folder of its files, steps into one
 * subfolder, and climbs back by ".." to remove it.
 */
#include "support/folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace zh::test {

namespace {

// O_NOFOLLOW makes opening a symbolic link fail, so RemoveTree unlinks the link itself and does
// not walk into its target.
constexpr int kDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deletes everything in fd but its subdirectories; gives the first of
// those (empty when there is none) and whether there are more.
std::string EmptyAllButFolders(int fd, bool& more) {
  std::string folder;
  more = false;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[16 * 1024];
  for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<dirent64*>(buffer + at);
      at += e->d_reclen;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Some file systems leave the type unknown, and then the entry must be examined. A link to a
      // directory counts as a file here, as it has to be unlinked.
      bool dir = e->d_type == DT_DIR ||
                 (e->d_type == DT_UNKNOWN &&
                  ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
      if (!dir) {
        ::unlinkat(fd, e->d_name, 0);
      } else if (folder.empty()) {
        folder = name;
      } else {
        more = true;
      }
    }
  }
  return folder;
}

}  // namespace

FolderChain::FolderChain(const std::string& base, std::size_t levels, const std::string& name)
    : base_(base), name_(name) {
  int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0 && i < levels; ++i) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make the folder chain in " + base);
  ::close(fd);
}

FolderChain::~FolderChain() {
  int fd = ::open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstatat(fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    RemoveTree(base_ + "/" + name_);
  if (fd >= 0) ::close(fd);
}

// Level 0 gives the base itself, level 2 the second folder below it. The next folder is opened
// before the current one is closed, so two descriptors are held at most.
int FolderChain::Open(std::size_t level) const {
  int fd = ::open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0 && i < level; ++i) {
    int next = ::openat(fd, name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("no level " + std::to_string(level) + " in " + base_);
  return fd;
}

void FolderChain::Write(std::size_t level, const std::string& rel, const std::string& bytes) const {
  int fd = Open(level);
  std::size_t begin = 0;
  // For "a/b/f.txt" this enters a, then b, and leaves begin at 4, the start of "f.txt". A mkdirat
  // that fails because the folder exists does no harm, since the openat after it decides.
  for (std::size_t slash; (slash = rel.find('/', begin)) != std::string::npos; begin = slash + 1) {
    std::string folder = rel.substr(begin, slash - begin);
    ::mkdirat(fd, folder.c_str(), 0755);
    int next = ::openat(fd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if ((fd = next) < 0) throw std::runtime_error("cannot make " + rel);
  }
  int file = ::openat(fd, rel.c_str() + begin, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  if (file < 0 || ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write " + rel);
  ::close(file);
}

bool FolderChain::Exists(std::size_t level, const std::string& rel) const {
  int fd = Open(level);
  struct stat st;
  bool found = ::fstatat(fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(fd);
  return found;
}

std::string FolderChain::Path(std::size_t level, const std::string& rel) const {
  std::string path;
  for (std::size_t i = 0; i < level; ++i) path += name_ + "/";
  return path + rel;
}

void RemoveTree(const std::string& path) {
  int fd = ::open(path.c_str(), kDirectory);
  if (fd < 0) {
    ::unlink(path.c_str());
    return;
  }
  // Down to a folder without subfolders, emptying each on the way; up
  // again by "..", removing the emptied one, and reading a folder again
  // only when it had more subfolders. Only the road is kept.
  struct Step {
    std::string name;
    bool more;  // the folder above it has other subfolders
  };
  std::vector<Step> road;
  // With subfolders x and y, the first reading may give x and more = true. Once x is removed the
  // folder is read again and gives y with more = false, so after y it is not read a third time.
  for (bool read = true;;) {
    bool more = false;
    std::string folder = read ? EmptyAllButFolders(fd, more) : std::string();
    if (!folder.empty()) {
      int next = ::openat(fd, folder.c_str(), kDirectory);
      if (next < 0) {
        ::fchmodat(fd, folder.c_str(), 0700, 0);
        next = ::openat(fd, folder.c_str(), kDirectory);
      }
      if (next < 0) break;  // cannot be entered: left for the caller
      ::close(fd);
      fd = next;
      road.push_back(Step{folder, more});
      continue;
    }
    if (road.empty()) break;
    int up = ::openat(fd, "..", kDirectory & ~O_NOFOLLOW);
    ::close(fd);
    if ((fd = up) < 0) return;
    // Going on after a failed removal could find the same folder at each reading and never end.
    if (::unlinkat(fd, road.back().name.c_str(), AT_REMOVEDIR) != 0) break;
    read = road.back().more;
    road.pop_back();
  }
  ::close(fd);
  if (road.empty()) ::rmdir(path.c_str());
}

}  // namespace zh::test
