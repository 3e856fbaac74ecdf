#ifndef TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace zh::test {

// Forwards every call to a real file system and breaks the ones a test
// asks it to: a disk that fills after a number of bytes, names whose opening
// is refused. It counts reads and writes, and the directories held open.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

  // Writes take this many bytes in all, then the disk is full.
  long long disk_room = -1;  // -1: no limit
  // Full names (upper case) whose Open answers this result.
  std::set<std::string> refused;
  OsResult refusal = OsResult::SharingViolation;
  // Answered by every Read and Write when set.
  OsResult transfer_refusal = OsResult::Ok;
  // Answered by the write of this number (from 1) and every one after it.
  int failing_write = 0;
  OsResult write_failure = OsResult::IoError;
  // When set, every SetLength answers write_failure.
  bool failing_cut = false;
  int reads = 0, writes = 0, flushes = 0;
  // Directories open now, and the most that were open at once.
  int open_directories = 0, most_open_directories = 0;
  // When set, opening one more directory than this answers NoHandles.
  int open_directory_limit = 0;
  // When set, answered instead of the system's longest path.
  std::size_t longest_path = 0;
  // When set, real paths below this directory are answered as if it were
  // "/", the world's root.
  std::string world_root;
  // When set, called with the entry's name before a subdirectory is opened.
  std::function<void(const std::string&)> before_open_subdirectory;

  OsResult Open(const std::string& name, Access access, Handle& handle) override;
  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    return real_.Lookup(name, entry);
  }
  std::string CurrentDirectory() override { return real_.CurrentDirectory(); }
  OsResult Create(const std::string& name) override { return real_.Create(name); }
  OsResult Read(Handle h, std::int64_t pos, char* buf, std::size_t n, std::size_t& got) override;
  // One read of the system, which gives at most piece bytes when set, as a
  // network or FUSE file system may.
  OsResult ReadSome(Handle h, std::int64_t pos, char* buf, std::size_t n,
                    std::size_t& got) override;
  std::size_t piece = 0;
  OsResult Write(Handle h, std::int64_t pos, const char* data, std::size_t n,
                 std::size_t& written) override;
  OsResult SetLength(Handle h, std::int64_t l) override {
    return failing_cut ? write_failure : real_.SetLength(h, l);
  }
  OsResult Length(Handle h, std::int64_t& l) override { return real_.Length(h, l); }
  OsResult Flush(Handle h) override {
    ++flushes;
    return real_.Flush(h);
  }
  OsResult FlushDirectory(const std::string& name) override { return real_.FlushDirectory(name); }
  void Close(Handle h) override { real_.Close(h); }
  OsResult Remove(const std::string& name) override { return real_.Remove(name); }
  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    return Opened(real_.OpenDirectory(name, dir));
  }
  OsResult OpenSubdirectory(Handle parent, const std::string& e, Handle& dir) override;
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    return real_.ReadEntries(dir, receiver);
  }
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& d, std::uint64_t& i) override {
    return real_.DirectoryIdentity(dir, d, i);
  }
  void CloseDirectory(Handle dir) override;
  OsResult RealPath(Handle dir, std::string& path) override;
  std::size_t LongestPath() override {
    return longest_path != 0 ? longest_path : real_.LongestPath();
  }
  OsResult LockDrive(int seconds) override { return real_.LockDrive(seconds); }
  void UnlockDrive() override { real_.UnlockDrive(); }

 private:
  OsResult Opened(OsResult r);

  FileSystem& real_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
