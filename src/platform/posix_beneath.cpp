#include "platform/posix_beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_platform.h"
#include "platform/posix_system.h"

namespace zh {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// The names still to walk, the next one last. A trailing "/" asks for a
// directory, so it becomes a "." that the name before it must hold.
void PushNames(std::vector<std::string>& names, const std::string& path) {
  if (!path.empty() && path.back() == '/') names.push_back(".");
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) names.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Fails with errno e, keeping it past the closing of the road.
int Fail(int e) {
  errno = e;
  return -1;
}

// The directories from dir down to where the walk stands. Only the ones
// the walk opened are closed, and ".." goes back along it: the walk never
// asks the file system for a parent, so a directory moved away meanwhile
// cannot lead it out. Only the deepest few are held open, so a path of any
// depth takes a few descriptors; one closed is opened again, when ".."
// comes back to it, by its names from the nearest one still open.
class Road {
 public:
  explicit Road(int dir) : dir_(dir), fds_(1), names_{std::string()} {}
  // Closed from the top of the road down.
  ~Road() {
    for (UniqueFd& fd : fds_) fd.reset();
  }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  int here() const { return At(fds_.size() - 1); }
  void Enter(UniqueFd fd, const std::string& name) {
    fds_.push_back(std::move(fd));
    names_.push_back(name);
    if (fds_.size() > kHeldOpen + 1) fds_[fds_.size() - kHeldOpen - 1].reset();
  }
  // 0, or the errno: EXDEV above dir.
  int Leave() {
    if (fds_.size() == 1) return EXDEV;
    fds_.back().reset();
    fds_.pop_back();
    names_.pop_back();
    std::size_t open = fds_.size() - 1;
    while (open > 0 && !fds_[open]) --open;
    for (std::size_t i = open + 1; i < fds_.size(); ++i) {
      fds_[i].reset(
          ::openat(At(i - 1), names_[i].c_str(), ZH_O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fds_[i]) return errno;
    }
    return 0;
  }

 private:
  // The descriptor at a place: dir, which is not the road's, at the first.
  int At(std::size_t i) const { return i == 0 ? dir_ : fds_[i].get(); }

  static constexpr std::size_t kHeldOpen = 8;
  int dir_;
  std::vector<UniqueFd> fds_;  // the first place stays empty
  std::vector<std::string> names_;
};

// The target of the link that fd (opened O_PATH | O_NOFOLLOW) is, or of the
// entry name in directory at when fd is -1; false when it is no link.
bool LinkTarget(int fd, int at, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  ssize_t n = fd >= 0 ? ::readlinkat(fd, "", buffer, sizeof buffer)
                      : ::readlinkat(at, name.c_str(), buffer, sizeof buffer);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) == sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

int WalkBeneath(int dir, const std::string& path, int flags, unsigned mode) {
  if (path.empty()) return Fail(ENOENT);
  if (path[0] == '/') return Fail(EXDEV);
  std::vector<std::string> names;
  PushNames(names, path);
  Road road(dir);
  int links = 0;
  // Follows the link whose target is read: its names are walked next.
  auto follow = [&](const std::string& target) {
    if (++links > kMaxLinks) return ELOOP;
    if (target.empty()) return ENOENT;
    if (target[0] == '/') return EXDEV;
    PushNames(names, target);
    return 0;
  };
  while (!names.empty()) {
    std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (int e = road.Leave()) return Fail(e);
      continue;
    }
    std::string target;
#if !ZH_LINUX
    // Without O_PATH, a directory on the way is looked at before it is
    // opened; O_NOFOLLOW keeps a link swapped in meanwhile from being used.
    if (!names.empty()) {
      struct stat st;
      if (::fstatat(road.here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
      if (S_ISLNK(st.st_mode)) {
        if (!LinkTarget(-1, road.here(), name, target)) return -1;
        if (int e = follow(target)) return Fail(e);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
      UniqueFd fd(
          ::openat(road.here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return -1;
      road.Enter(std::move(fd), name);
      continue;
    }
#else
    if (!names.empty() || (flags & O_PATH) != 0) {
      // A directory on the way, or an O_PATH open, which opens a link itself
      // under O_NOFOLLOW: look at what the entry is.
      int want = names.empty() ? flags & ~O_DIRECTORY : O_PATH | O_CLOEXEC;
      UniqueFd fd(::openat(road.here(), name.c_str(), want | O_NOFOLLOW, mode));
      if (!fd) return -1;
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) {
        int e = errno;
        fd.reset();
        return Fail(e);
      }
      if (S_ISLNK(st.st_mode)) {
        bool is_link = LinkTarget(fd.get(), -1, name, target);
        int e = errno;
        fd.reset();
        if (!is_link) return Fail(e);
        if (int e2 = follow(target)) return Fail(e2);
        continue;
      }
      bool need_directory = !names.empty() || (flags & O_DIRECTORY) != 0;
      if (need_directory && !S_ISDIR(st.st_mode)) {
        fd.reset();
        return Fail(ENOTDIR);
      }
      if (names.empty()) return fd.release();  // the caller's
      road.Enter(std::move(fd), name);
      continue;
    }
#endif
    // The last name. O_NOFOLLOW makes a link that stands there fail (ELOOP,
    // or ENOTDIR under O_DIRECTORY) rather than be followed; O_CREAT | O_EXCL
    // never follows one.
    int fd = ::openat(road.here(), name.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    int e = errno;
    // (FreeBSD answers EMLINK for a link under O_NOFOLLOW.)
    if ((e != ELOOP && e != ENOTDIR && e != EMLINK) ||
        (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
      return -1;
    if (!LinkTarget(-1, road.here(), name, target)) return Fail(e);
    if (int e2 = follow(target)) return Fail(e2);
  }
  // The path ends in a directory (".", "..", or a link to one).
  return ::openat(road.here(), ".", flags, mode);
}

}  // namespace zh
