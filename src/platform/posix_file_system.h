#ifndef SRC_PLATFORM_POSIX_FILE_SYSTEM_H_
#define SRC_PLATFORM_POSIX_FILE_SYSTEM_H_

// Part of the POSIX platform: included by posix_*.cpp files only.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/posix_names.h"
#include "platform/posix_platform.h"

namespace zh {

// Whether the file system of fd is a local one whose reads of an ordinary
// file come short only at its end.
bool ReadsComeShortOnlyAtTheEnd(int fd);

// The file system of a virtual drive C: rooted at a directory (see
// posix.h). Its members are defined by concern: the files in
// posix_file_system.cpp, the open directories in posix_directories.cpp, and
// full names resolved to paths beneath the root in posix_resolve.cpp.
class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem(const std::string& root, Confinement confinement);
  ~PosixFileSystem() override;

  std::string CurrentDirectory() override;
  OsResult Open(const std::string& name, Access access, Handle& handle) override;
  OsResult Lookup(const std::string& name, DirEntry& entry) override;
  bool HeldAtLastRead(const std::string& name, bool& held) override;
  OsResult Create(const std::string& name) override;
  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override;
  OsResult ReadSome(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                    std::size_t& got) override;
  OsResult ReadWhole(Handle handle, std::size_t first, std::size_t most, std::string& data,
                     std::int64_t& length) override;
  void HeldShared(bool held) override;
  OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                 std::size_t& written) override;
  OsResult SetLength(Handle handle, std::int64_t length) override;
  OsResult Length(Handle handle, std::int64_t& length) override;
  OsResult ModifiedTime(Handle handle, std::int64_t& seconds) override;
  OsResult Flush(Handle handle) override;
  OsResult FlushDirectory(const std::string& name) override;
  void Close(Handle handle) override;
  OsResult Remove(const std::string& name) override;
  OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                   const char* data, std::size_t count, bool& replaced) override;

  OsResult OpenDirectory(const std::string& name, Handle& dir) override;
  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override;
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override;
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override;
  void CloseDirectory(Handle dir) override;
  OsResult RealPath(Handle dir, std::string& path) override;
  std::size_t LongestPath() override;
  std::unique_ptr<DirectoryReader> ReaderBelow(Handle dir) override;

  OsResult LockDrive(int seconds) override;
  void UnlockDrive() override;

 private:
  // An open directory, and what tells its identity without a call.
  struct Dir {
    Handle handle = 0;  // 0 while the place is free
    UniqueFd fd;
    bool entered = false;            // opened as "entry/.": it can be entered
    std::uint64_t dot_inode = 0;     // as its "." is listed; 0 before it is read
    std::uint64_t listed_inode = 0;  // as its parent lists it; 0 when not known
    std::uint64_t parent_device = 0;
    bool identity_known = false;
    std::uint64_t device = 0, inode = 0;
    // On a file system that fills getdents64's buffer (FillsEntryBuffer);
    // for one entered, as told once it is read.
    bool fills = false;
    bool parent_fills = false;
    // The subdirectories it lists: a hash of the name and the inode.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> subdirectories;

    // The inode the subdirectory name is listed with; 0 when not known.
    std::uint64_t Listed(const std::string& name) const;
  };

  // The folder whose files OpenToRead last read by kept names.
  struct HeldFolder {
    std::string asked;  // as the name spelt it
    std::string real;   // the folder held
    UniqueFd fd;
    struct Chooser {
      std::string rel;
      struct stat status;
    };
    std::vector<Chooser> choosers;  // folders whose names chose a spelling
    struct timespec settling = {};  // when one that could not tell yet will
    // Under a shared hold: the hold in which its names were last found to
    // hold (0: none), with the status they were found with.
    unsigned looked = 0;
    struct stat status = {};
    bool whole_reads = false;  // a short read of its files is their end
    // Found so under the hold: its names all in upper case, and each an
    // ordinary file or a folder (plain).
    bool upper_case_only = false;
    bool plain = false;
  };

  // Files (posix_file_system.cpp).
  OsResult ReadFrom(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                    std::size_t& got, bool whole);
  int OpenBeneath(const std::string& rel, int flags, mode_t mode);
  OsResult WriteAt(Handle handle, std::int64_t position, const char* data, std::size_t count,
                   std::size_t& written);
  OsResult Resolved(const std::string& name, std::string& rel, struct stat* last = nullptr);

  // Open directories (posix_directories.cpp).
  OsResult Track(UniqueFd fd, Handle& dir);
  template <typename F, typename L>
  OsResult ForEachEntry(int fd, std::uint64_t& dot, F&& f, L&& last);
  Dir* DirOf(Handle dir);

  // Names to paths (posix_resolve.cpp).
  std::vector<std::string> OtherSpellings(const std::string& rel, const std::string& want);
  OsResult OpenToRead(const std::string& name, Handle& handle);
  bool Hold(std::string_view asked);
  OsResult OpenUpperCase(std::string_view last, Handle& handle);
  OsResult OpenByKeptNames(const FolderNames::Names& names, std::string_view last,
                           std::string_view folder, Handle& handle);
  bool StillChosen();
  bool IsDirectory(const std::string& rel);
  // last, when given, is set to the found entry's status, links not followed.
  bool Find(const std::vector<std::string>& parts, std::string& found, std::string& deepest,
            struct stat* last = nullptr);
  OsResult Split(const std::string& name, std::vector<std::string>& parts);
  OsResult Relative(const std::string& name, std::string& rel, std::size_t& folder_length);
  // last, when given, is set to the entry's status, links not followed.
  OsResult ResolveExisting(const std::string& name, std::string& rel, struct stat* last = nullptr);

  UniqueFd root_;
  bool walk_ = false;  // confine by walking, not by openat2
  Handle last_dir_ = 0;
  // The open directories, few at a time, in places reused.
  std::vector<Dir> dirs_;
  std::size_t open_dirs_ = 0;
  static constexpr std::size_t kKeptSubdirectories = 64;
  std::string sub_path_;
  std::vector<char> dirent_buffer_ = std::vector<char>(32 * 1024);
  FolderNames names_;
  // The folder, by the exact spelling, where a file to read missed its
  // spelling last.
  bool missed_ = false;
  std::string read_path_;  // reused by OpenToRead
  std::string missed_folder_;
  HeldFolder held_;
  // The takings of a shared hold (HeldShared), and whether it is held.
  unsigned hold_ = 0;
  bool shared_ = false;
  // The file last opened by kept names whose short read tells its end.
  Handle whole_reads_handle_ = -1;
  std::string upper_name_;  // reused by OpenUpperCase
  // The file Create made last, open, for the Open that follows it.
  UniqueFd created_;
  std::string created_name_;
  // What the last Lookup found, for the Remove or Create of the same name
  // that follows it with no other call between: one look serves both.
  struct Looked {
    bool valid = false;
    std::string name;
    OsResult result = OsResult::Other;
    std::string rel;
    struct stat status = {};
  } looked_;
  // The file the last Open looked at, with its length then, for the Length
  // asked next; -1 when none.
  Handle opened_ = -1;
  std::int64_t opened_length_ = 0;
  // A file Create made empty and Open handed on, with the end of what was
  // written to it since: its length, which need not be set again; -1 when
  // none.
  Handle made_ = -1;
  std::int64_t made_end_ = 0;
  // Any call but the Lookup and what may follow it ends what they keep.
  void Unlook() {
    looked_.valid = false;
    opened_ = -1;
  }
};

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_FILE_SYSTEM_H_
