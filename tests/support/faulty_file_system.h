#ifndef TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <set>
#include <string>

#include "services/platform.h"

namespace zh::test {

// Forwards every call to a real file system and breaks the ones a test
// asks it to: a disk that fills after a number of bytes, names whose opening
// is refused. It counts reads and writes.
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
  int reads = 0, writes = 0, flushes = 0;

  OsResult Open(const std::string& name, Access access, Handle& handle) override;
  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    return real_.Lookup(name, entry);
  }
  OsResult Create(const std::string& name) override { return real_.Create(name); }
  OsResult Read(Handle h, std::int64_t pos, char* buf, std::size_t n, std::size_t& got) override;
  OsResult Write(Handle h, std::int64_t pos, const char* data, std::size_t n,
                 std::size_t& written) override;
  OsResult SetLength(Handle h, std::int64_t l) override { return real_.SetLength(h, l); }
  OsResult Length(Handle h, std::int64_t& l) override { return real_.Length(h, l); }
  OsResult Flush(Handle h) override {
    ++flushes;
    return real_.Flush(h);
  }
  OsResult FlushDirectory(const std::string& name) override { return real_.FlushDirectory(name); }
  void Close(Handle h) override { real_.Close(h); }
  OsResult Remove(const std::string& name) override { return real_.Remove(name); }
  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    return real_.OpenDirectory(name, dir);
  }
  OsResult OpenSubdirectory(Handle parent, const std::string& e, Handle& dir) override {
    return real_.OpenSubdirectory(parent, e, dir);
  }
  OsResult ReadDirectory(Handle dir, std::vector<DirEntry>& entries) override {
    return real_.ReadDirectory(dir, entries);
  }
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& d, std::uint64_t& i) override {
    return real_.DirectoryIdentity(dir, d, i);
  }
  void CloseDirectory(Handle dir) override { real_.CloseDirectory(dir); }
  OsResult RealPath(Handle dir, std::string& path) override { return real_.RealPath(dir, path); }
  OsResult LockDrive(int seconds) override { return real_.LockDrive(seconds); }
  void UnlockDrive() override { real_.UnlockDrive(); }

 private:
  FileSystem& real_;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
