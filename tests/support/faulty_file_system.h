#ifndef TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/file_system_wrapper.h"

namespace zh::test {

// Forwards every call to a real file system and breaks the ones a test
// asks it to: a disk that fills after a number of bytes, names whose opening
// is refused. It counts reads and writes, and the directories held open.
class FaultyFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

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
  // When set, every Rewrite answers it, changing nothing.
  OsResult rewrite_answer = OsResult::Ok;
  int reads = 0, writes = 0, flushes = 0, folder_flushes = 0;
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
  // One read of the system, which gives at most piece bytes when set, as a
  // network or FUSE file system may.
  std::size_t piece = 0;

  OsResult Open(const std::string& name, Access access, Handle& handle) override;
  OsResult Read(Handle h, std::int64_t pos, char* buf, std::size_t n, std::size_t& got) override;
  OsResult ReadSome(Handle h, std::int64_t pos, char* buf, std::size_t n,
                    std::size_t& got) override;
  OsResult Write(Handle h, std::int64_t pos, const char* data, std::size_t n,
                 std::size_t& written) override;
  OsResult SetLength(Handle h, std::int64_t l) override {
    return failing_cut ? write_failure : FileSystemWrapper::SetLength(h, l);
  }
  // A rewrite flushes the new file and then its folder.
  OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                   const char* data, std::size_t count, bool& replaced) override {
    replaced = false;
    if (rewrite_answer != OsResult::Ok) return rewrite_answer;
    ++flushes;
    ++folder_flushes;
    return FileSystemWrapper::Rewrite(name, aside, handle, data, count, replaced);
  }
  OsResult FlushDirectory(const std::string& name) override {
    ++folder_flushes;
    return FileSystemWrapper::FlushDirectory(name);
  }
  OsResult Flush(Handle h) override {
    ++flushes;
    return FileSystemWrapper::Flush(h);
  }
  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    return Opened(FileSystemWrapper::OpenDirectory(name, dir));
  }
  OsResult OpenSubdirectory(Handle parent, const std::string& e, Handle& dir) override;
  void CloseDirectory(Handle dir) override;
  OsResult RealPath(Handle dir, std::string& path) override;
  std::size_t LongestPath() override {
    return longest_path != 0 ? longest_path : FileSystemWrapper::LongestPath();
  }
  // No reader for other threads: every folder is read through the calls
  // above, so that their faults and counts see it.
  std::unique_ptr<DirectoryReader> ReaderBelow(Handle) override { return nullptr; }

 private:
  OsResult Opened(OsResult r);
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
