#ifndef TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zh::test {

// A change to a drive, as the drive's calls make it: files by inode,
// entries by the inode of their folder and their name as spelt.
struct DriveChange {
  enum Kind { Create, Write, SetLength, Flush, FlushFolder, Remove, Replace } kind = Create;
  std::uint64_t folder = 0;  // Create, FlushFolder, Remove, Replace
  std::uint64_t inode = 0;   // Create, Write, SetLength, Flush
  std::string name = {};     // Create, Remove; Replace: the name moved
  std::string to = {};       // Replace: the name replaced
  std::int64_t position = 0;  // Write; SetLength: the length
  std::string bytes = {};     // Write
};

// A drive's files and folders by inode, the root's inode 1: what a disk
// holds at an instant.
struct DriveImage {
  struct Entry {
    std::string name;
    std::uint64_t inode;
  };
  std::map<std::uint64_t, std::string> files;
  std::map<std::uint64_t, std::vector<Entry>> folders;  // entries in the order made
};

// A drive C: held in memory, for the tests of a stage's rules: no disk, no
// clock, nothing left behind. Names are full DOS names, "C:\DIR\FILE"; each
// component is found as the real drive finds it, the spelling given first,
// then every other spelling equal without regard to ASCII case in ascending
// byte order, the first under which the rest of the name exists winning. A
// created file matching nothing is named in upper case. A file removed
// while open stays readable through its handle, as on POSIX. It logs what
// was opened, created and removed (full names as asked).
//
// The test's side (Write, Read, Exists, ...) takes paths below the root with
// "/" separators, spelt as they are to stand in their directory, and makes
// the directories on the way, as TempDir does.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // The test's side.
  void Write(const std::string& rel, const std::string& bytes);
  std::string Read(const std::string& rel) const;  // "" when there is none
  bool Exists(const std::string& rel) const;       // by this exact spelling
  void MakeDir(const std::string& rel);
  // A file with no write bit: opening it to write and removing it are
  // refused.
  void SetReadOnly(const std::string& rel, bool read_only = true);
  // Every file below the root, as "rel/path", sorted.
  std::vector<std::string> Files() const;
  // The drive as it stands.
  DriveImage Image() const;
  // Every change the drive's calls make from now on.
  void StartJournal() { journal_.emplace(); }
  const std::vector<DriveChange>& journal() const { return *journal_; }

  std::vector<std::string> opened_, created_, removed_;
  // Another run holds the drive: LockDrive answers SharingViolation.
  bool held_elsewhere = false;
  bool locked = false;  // by this run
  std::vector<int> lock_seconds;  // what each LockDrive was asked to wait
  // Open files and directories now.
  int open_handles() const { return static_cast<int>(files_.size() + directories_.size()); }

  std::string CurrentDirectory() override { return "C:\\"; }
  OsResult Open(const std::string& name, Access access, Handle& handle) override;
  OsResult Lookup(const std::string& name, DirEntry& entry) override;
  OsResult Create(const std::string& name) override;
  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override;
  OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                 std::size_t& written) override;
  OsResult SetLength(Handle handle, std::int64_t length) override;
  OsResult Length(Handle handle, std::int64_t& length) override;
  OsResult Flush(Handle handle) override;
  OsResult FlushDirectory(const std::string& name) override;
  void Close(Handle handle) override;
  OsResult Remove(const std::string& name) override;
  // As a disk does it: the stale file aside removed, the new one created,
  // written and flushed, put in place, the folder flushed.
  OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                   const char* data, std::size_t count, bool& replaced) override;
  OsResult OpenDirectory(const std::string& name, Handle& dir) override;
  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override;
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override;
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override;
  void CloseDirectory(Handle dir) override;
  // "/memory" and the names below the root as spelt, "/" between them.
  OsResult RealPath(Handle dir, std::string& path) override;
  std::size_t LongestPath() override { return 4095; }
  OsResult LockDrive(int seconds) override;
  void UnlockDrive() override { locked = false; }

 private:
  struct Node;
  struct OpenFile {
    std::shared_ptr<Node> node;
    bool writes;
  };

  // The node a full name (or the components of one) finds, or why none.
  OsResult Find(const std::string& name, std::shared_ptr<Node>& node) const;
  static OsResult Find(const std::shared_ptr<Node>& from, const std::vector<std::string>& parts,
                       std::size_t at, std::shared_ptr<Node>& node);
  static OsResult Components(const std::string& name, std::vector<std::string>& parts);
  // The test's side: the node of rel, made on the way when make is set.
  std::shared_ptr<Node> At(const std::string& rel, bool make, bool directory);
  std::shared_ptr<Node> At(const std::string& rel) const;

  void Note(DriveChange change) {
    if (journal_) journal_->push_back(std::move(change));
  }

  std::shared_ptr<Node> root_;
  std::optional<std::vector<DriveChange>> journal_;
  std::map<Handle, OpenFile> files_;
  std::map<Handle, std::shared_ptr<Node>> directories_;
  Handle next_handle_ = 3;
  std::uint64_t next_inode_ = 1;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
