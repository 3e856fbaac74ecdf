// Full names "C:\A\B" resolved to paths beneath the POSIX file system's
// root without regard to ASCII case, and the quick way a file to read is
// opened: by its exact spelling, or by the kept names of a folder held open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/posix_entries.h"
#include "platform/posix_file_system.h"
#include "platform/posix_system.h"

namespace zh {

namespace {

// Whether it is not yet the time until.
bool Waiting(const struct timespec& until) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Earlier(now, until);
}

std::string Joined(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// Whether every name of the folder held at fd (O_PATH) is in upper case,
// as DOS makes them; plain tells whether each is an ordinary file or a
// folder besides.
bool UpperCaseOnly(int fd, std::vector<char>& buffer, bool& plain) {
  UniqueFd dir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  bool upper = true;
  plain = true;
  int failed = ForEachDirectoryEntry(dir.get(), buffer,
                                     [&](const char* name, unsigned char type, std::uint64_t) {
                                       for (const char* c = name; *c != '\0' && upper; ++c)
                                         upper = *c < 'a' || *c > 'z';
                                       plain = plain && (type == DT_REG || type == DT_DIR);
                                     });
  return failed == 0 && upper;
}

}  // namespace

// The other entries of directory rel (relative to the root) whose names
// equal want without regard to case, in ascending byte order.
std::vector<std::string> PosixFileSystem::OtherSpellings(const std::string& rel,
                                                         const std::string& want) {
  std::vector<std::string> found;
  struct stat st;
  if (::fstatat(root_.get(), rel.empty() ? "." : rel.c_str(), &st, 0) != 0 ||
      !names_.SpellingsOf(root_.get(), rel, st, want, found))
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
OsResult PosixFileSystem::OpenToRead(const std::string& name, Handle& handle) {
  std::string& rel = read_path_;
  std::size_t folder_length;
  OsResult r = Relative(name, rel, folder_length);
  if (r != OsResult::Ok || rel.empty()) return r == OsResult::Ok ? OsResult::NotFound : r;
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const std::string_view folder(rel.data(), folder_length);
  const std::string_view last =
      std::string_view(rel).substr(folder_length == 0 ? 0 : folder_length + 1);
  // Under a shared hold, a folder whose names were found to hold since it
  // was taken is not looked at again: no run changes it meanwhile.
  if (shared_ && held_.fd && held_.asked == folder && held_.looked == hold_) {
    if (held_.upper_case_only) return OpenUpperCase(last, handle);
    const FolderNames::Names* names = names_.Of(root_.get(), held_.real, held_.status);
    if (names == nullptr) return OsResult::NotFound;
    return OpenByKeptNames(*names, last, folder, handle);
  }
  // Where the exact spelling missed last time, the folder's names come
  // first: one call to tell that they still hold, none to miss.
  bool exact_missing = false;
  if (!missed_ || folder != missed_folder_) {
    int fd = ::openat(root_.get(), rel.c_str(), flags);
    if (fd >= 0) {
      handle = fd;
      return OsResult::Ok;
    }
    exact_missing = errno == ENOENT;
  }
  missed_ = false;
  // A path the system does not take by name is not opened another way.
  if (rel.size() > LongestPath()) return OsResult::NotFound;
  // As Find tries them: the upper-case spelling of the name in the folder
  // as spelt, before the folder's names are read (the catalogue, made in
  // upper case, asked as "ZEL-Hisc.D01"). Under a shared hold the names are
  // read at once instead: they then serve every later file of the folder.
  if (exact_missing && !shared_ && (!held_.fd || held_.asked != folder)) {
    std::string upper = rel;
    const std::size_t from = rel.size() - last.size();
    for (std::size_t i = from; i < upper.size(); ++i) upper[i] = UpperCaseAscii(upper[i]);
    if (upper != rel) {
      int fd = ::openat(root_.get(), upper.c_str(), flags);
      if (fd >= 0) {
        handle = fd;
        return OsResult::Ok;
      }
    }
  }
  // The folder is held open while its files are read, so that telling
  // its names still hold, and opening by them, takes no walk of the path.
  if (!held_.fd && held_.asked == folder && Waiting(held_.settling)) return OsResult::NotFound;
  if ((!held_.fd || held_.asked != folder || !StillChosen()) && !Hold(folder))
    return OsResult::NotFound;
  struct stat st;
  if (::fstat(held_.fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return OsResult::NotFound;
  // What is read of a folder that can tell a later change by its times
  // holds for the rest of a shared hold. A folder whose names are all in
  // upper case needs none kept: a name's upper-case spelling is the only
  // one it can hold.
  const bool read_before = held_.looked != 0 && FolderNames::SameStatus(held_.status, st);
  held_.looked = 0;
  if (shared_ && FolderNames::Settled(held_.fd.get(), st)) {
    if (!read_before)
      held_.upper_case_only = UpperCaseOnly(held_.fd.get(), dirent_buffer_, held_.plain);
    held_.looked = hold_;
    held_.status = st;
    if (held_.upper_case_only) return OpenUpperCase(last, handle);
  }
  const FolderNames::Names* names = names_.Of(root_.get(), held_.real, st);
  if (names == nullptr) return OsResult::NotFound;
  return OpenByKeptNames(*names, last, folder, handle);
}

// Opens the upper-case spelling of last in the held folder.
OsResult PosixFileSystem::OpenUpperCase(std::string_view last, Handle& handle) {
  std::string& upper = upper_name_;
  upper.assign(last);
  for (char& c : upper) c = UpperCaseAscii(c);
  int fd = ::openat(held_.fd.get(), upper.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return OsResult::NotFound;
  handle = fd;
  if (held_.plain && held_.whole_reads) whole_reads_handle_ = fd;
  return OsResult::Ok;
}

// Opens the spelling of last that the held folder's names give: the exact
// one where they hold it, else the first in byte order.
OsResult PosixFileSystem::OpenByKeptNames(const FolderNames::Names& kept, std::string_view last,
                                          std::string_view folder, Handle& handle) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const FolderNames::Names* names = &kept;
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
  int fd = ::openat(held_.fd.get(), pick.name.data(), flags);  // ends in a NUL
  if (fd < 0) return OsResult::NotFound;
  handle = fd;
  if (pick.type == DT_REG && held_.whole_reads) whole_reads_handle_ = fd;
  return OsResult::Ok;
}

void PosixFileSystem::HeldShared(bool held) {
  Unlook();
  if (held) ++hold_;
  shared_ = held;
}

// Holds the folder that a file to read of the folder part asked is looked
// for in first, as Find looks: at each level the spelling asked, the
// upper-case one, then the others in byte order, the first that is a
// directory. Find goes on to other folders only when the file is not in
// this one, which OpenToRead leaves to it. Where a level's spelling is
// not the one asked, the folder above chose it by its names: it is noted
// with its status, and the choice holds only while that is unchanged.
bool PosixFileSystem::Hold(std::string_view asked) {
  held_.fd.reset();
  held_.asked = asked;
  held_.real.clear();
  held_.choosers.clear();
  held_.settling = {};
  held_.looked = 0;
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
    UniqueFd fd(::openat(root_.get(), parent.empty() ? "." : parent.c_str(),
                         ZH_O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A folder changed moments ago cannot tell a change by its times yet:
    // until it can, its files are found the way of every other access.
    bool settled =
        fd && ::fstat(fd.get(), &st) == 0 && FolderNames::Settled(fd.get(), st, &held_.settling);
    fd.reset();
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
  held_.fd.reset(::openat(root_.get(), held_.real.empty() ? "." : held_.real.c_str(),
                          ZH_O_PATH | O_DIRECTORY | O_CLOEXEC));
  held_.whole_reads = held_.fd && ReadsComeShortOnlyAtTheEnd(held_.fd.get());
  return static_cast<bool>(held_.fd);
}

// Whether the folders that chose the held folder's spellings are as they
// were.
bool PosixFileSystem::StillChosen() {
  for (const HeldFolder::Chooser& c : held_.choosers) {
    struct stat st;
    if (::fstatat(root_.get(), c.rel.empty() ? "." : c.rel.c_str(), &st, 0) != 0 ||
        !FolderNames::SameStatus(c.status, st))
      return false;
  }
  return true;
}

bool PosixFileSystem::IsDirectory(const std::string& rel) {
  struct stat st;
  return ::fstatat(root_.get(), rel.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Finds the components in turn, each in the directory the ones before
// it found: the spelling given first, and only when the rest of the name
// leads nowhere below it, the other spellings. True with the relative path
// of the first existing entry. Otherwise `deepest` is set, once, to the
// first directory chain that holds all but the last component, with the
// last one in upper case appended. A loop with one path string, so a deep
// name costs neither stack nor a copy of the path per component.
bool PosixFileSystem::Find(const std::vector<std::string>& parts, std::string& found,
                           std::string& deepest, struct stat* last) {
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
      if (::fstatat(root_.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found = path;
      if (last != nullptr) *last = st;
      return true;
    }
    if (::fstatat(root_.get(), path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
      road.push_back(Component{path.size(), 0, {}, false});
  }
  return false;
}

// The components of a full name "C:\A\B".
OsResult PosixFileSystem::Split(const std::string& name, std::vector<std::string>& parts) {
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
OsResult PosixFileSystem::Relative(const std::string& name, std::string& rel,
                                   std::size_t& folder_length) {
  if (!root_) return OsResult::PathNotFound;
  if (name.size() < 3 || UpperCaseAscii(name[0]) != 'C' || name[1] != ':') return OsResult::NoDrive;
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
OsResult PosixFileSystem::ResolveExisting(const std::string& name, std::string& rel,
                                          struct stat* last) {
  std::vector<std::string> parts;
  OsResult r = Split(name, parts);
  if (r != OsResult::Ok) return r;
  if (last != nullptr) last->st_mode = 0;
  std::string deepest;
  if (parts.empty() || Find(parts, rel, deepest, last)) {
    if (parts.empty()) rel = ".";
    // The finding looks at the entry only where it has to; the rest is
    // looked at here.
    if (last != nullptr && last->st_mode == 0 &&
        ::fstatat(root_.get(), rel.c_str(), last, AT_SYMLINK_NOFOLLOW) != 0)
      return FromErrno(errno);
    return OsResult::Ok;
  }
  if (deepest.empty()) return OsResult::PathNotFound;
  rel = deepest;
  return OsResult::NotFound;
}

}  // namespace zh
