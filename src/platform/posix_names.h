#ifndef SRC_PLATFORM_POSIX_NAMES_H_
#define SRC_PLATFORM_POSIX_NAMES_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Part of the POSIX platform: included by posix_*.cpp files only.

namespace zh {

// The entries of folders read while resolving names, so that a name that
// misses its exact spelling does not read its folder again. A folder's
// names are used only while the folder is the one they were read from,
// unchanged since: same device, inode, modification and change times. A
// folder changed just before it was read (within a clock tick on Linux's
// local file systems, two seconds on FAT, network and other file systems)
// may change again within the same tick of a coarse clock without its times showing
// it; its names are read again at each use until that time has passed. The tool forgets a folder's
// names itself when it creates or removes an entry in it.
class FolderNames {
 public:
  struct Name {
    std::string_view name;  // a NUL follows it
    unsigned char type;     // d_type as the folder listed it
  };
  // Sorted without regard to ASCII case, spellings of one name in ascending
  // byte order. A folder's names are kept in one block, each a place in it,
  // so that a wide folder costs its names' bytes and a few more each.
  class Names {
   public:
    std::size_t size() const { return names_.size(); }
    Name operator[](std::size_t i) const {
      return Name{std::string_view(block_).substr(names_[i].offset, names_[i].length),
                  names_[i].type};
    }

   private:
    friend class FolderNames;
    struct Place {
      std::uint32_t offset;
      std::uint16_t length;
      unsigned char type;
    };
    std::string block_;
    std::vector<Place> names_;
    mutable std::size_t next_ = 0;  // where the last search ended
  };

  // The names of folder rel (relative to the open directory root, "" for
  // root itself) whose status, following links, is st: as read before, or
  // read now. Null when it cannot be read.
  const Names* Of(int root, std::string_view rel, const struct stat& st);
  // The names that equal want without regard to ASCII case, in ascending
  // byte order: [first, last). Names looked for in the order they sort (the
  // listing's order) are found where the last search ended.
  static void Spellings(const Names& names, std::string_view want, std::size_t& first,
                        std::size_t& last);
  // The names of folder rel (status st) that equal want without regard to
  // ASCII case, in ascending byte order, from its names kept (read the
  // first time it is met, so once a run until it changes). False when it
  // cannot be read.
  bool SpellingsOf(int root, const std::string& rel, const struct stat& st, const std::string& want,
                   std::vector<std::string>& found);
  void Forget(const std::string& rel) { folders_.erase(rel); }
  // Whether the root's names, when they were last read, held want without
  // regard to ASCII case. False when they were never read: forgetting
  // them, or the root changing since, leaves what that read found.
  bool RootHeld(std::string_view want, bool& held) const;
  // Whether a folder of status st (on the file system of fd) changed long
  // enough ago for its times to tell any later change; if not, from is set
  // to when it will have.
  static bool Settled(int fd, const struct stat& st, struct timespec* from = nullptr);
  // The same folder with the same times.
  static bool SameStatus(const struct stat& a, const struct stat& b);

 private:
  struct Folder {
    struct stat status;  // when read
    bool settled;        // its times were old enough, when read, to tell a change
    Names names;
  };

  // Folders kept at most; past that, all are forgotten and read again.
  static constexpr std::size_t kMaxFolders = 256;
  std::map<std::string, Folder, std::less<>> folders_;
  std::optional<Names> root_read_;
  std::vector<char> buffer_ = std::vector<char>(32 * 1024);
};

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_NAMES_H_
