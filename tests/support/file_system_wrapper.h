/*
 * Passes calls straight through to another object of the same interface, so that a test double can
 * stand in front of it. TreeWrapper holds the directory calls once for each interface that has
 * them, FileSystemWrapper adds the file and lock calls on top of TreeWrapper<FileSystem>, and
 * DirectoryReaderWrapper does the like for a reader. In the two tree wrappers, results and output
 * arguments come back from the target unchanged, and a derived class reaches the target through
 * target() or by calling the base version of a method.
 */
#ifndef TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_
#define TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace zh::test {

// Forwards every call of a directory tree to a target, so that a double
// overrides only the calls it counts or breaks.
template <typename Interface>
class TreeWrapper : public Interface {
 public:
  // Keeps a reference and takes no ownership, so the target must outlive the wrapper. Being of the
  // same interface, the target may itself be a wrapper, which lets doubles be stacked.
  explicit TreeWrapper(Interface& target) : target_(target) {}

  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }
  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    return target_.OpenDirectory(name, dir);
  }
  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override {
    return target_.OpenSubdirectory(parent, entry, dir);
  }
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    return target_.ReadEntries(dir, receiver);
  }
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override {
    return target_.DirectoryIdentity(dir, device, inode);
  }
  void CloseDirectory(Handle dir) override { target_.CloseDirectory(dir); }
  OsResult RealPath(Handle dir, std::string& path) override { return target_.RealPath(dir, path); }
  std::size_t LongestPath() override { return target_.LongestPath(); }
  // The reader comes from the target itself, so what it reads does not pass through this wrapper's
  // overrides; a double that must see every folder has to override this call as well.
  std::unique_ptr<DirectoryReader> ReaderBelow(Handle dir) override {
    return target_.ReaderBelow(dir);
  }

 protected:
  Interface& target() { return target_; }

 private:
  Interface& target_;
};

using DirectoryTreeWrapper = TreeWrapper<DirectoryTree>;

// A reader for other threads that hands every call on to another and
// offers as many threads as asked, so that a test's folders are read
// beside the walk; a test overrides the reads it breaks.
class DirectoryReaderWrapper : public DirectoryReader {
 public:
  explicit DirectoryReaderWrapper(std::unique_ptr<DirectoryReader> reader)
      : reader_(std::move(reader)) {}
  // Answers the limit without asking the inner reader, so the number of threads does not depend on
  // what that reader would offer.
  std::size_t Threads(std::size_t limit) override { return limit; }
  bool Start(std::function<void()> body) override { return reader_->Start(std::move(body)); }
  void Join() override { reader_->Join(); }
  OsResult Read(const std::string& path, std::uint64_t listed_inode, std::uint64_t device_above,
                Receiver& receiver, std::uint64_t& device, std::uint64_t& inode) override {
    return reader_->Read(path, listed_inode, device_above, receiver, device, inode);
  }

 private:
  // Owned here, unlike a tree's target; it must not be null, since every call but Threads goes
  // through it.
  std::unique_ptr<DirectoryReader> reader_;
};

// The same for a whole file system: its files and its lock too.
class FileSystemWrapper : public TreeWrapper<FileSystem> {
 public:
  using TreeWrapper::TreeWrapper;

  OsResult Open(const std::string& name, Access access, Handle& handle) override {
    return target().Open(name, access, handle);
  }
  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    return target().Lookup(name, entry);
  }
  OsResult Create(const std::string& name) override { return target().Create(name); }
  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override {
    return target().Read(handle, position, buffer, count, got);
  }
  OsResult ReadSome(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                    std::size_t& got) override {
    return target().ReadSome(handle, position, buffer, count, got);
  }
  OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                 std::size_t& written) override {
    return target().Write(handle, position, data, count, written);
  }
  void HeldShared(bool held) override { target().HeldShared(held); }
  OsResult SetLength(Handle handle, std::int64_t length) override {
    return target().SetLength(handle, length);
  }
  OsResult Length(Handle handle, std::int64_t& length) override {
    return target().Length(handle, length);
  }
  OsResult Flush(Handle handle) override { return target().Flush(handle); }
  OsResult FlushDirectory(const std::string& name) override {
    return target().FlushDirectory(name);
  }
  void Close(Handle handle) override { target().Close(handle); }
  OsResult Remove(const std::string& name) override { return target().Remove(name); }
  // The whole rewrite runs inside the target: the writes and flushes it makes there do not come
  // through this wrapper's Write and Flush, so a double that counts them must count here.
  OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                   const char* data, std::size_t count, bool& replaced) override {
    return target().Rewrite(name, aside, handle, data, count, replaced);
  }
  OsResult LockDrive(int seconds) override { return target().LockDrive(seconds); }
  void UnlockDrive() override { target().UnlockDrive(); }
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_FILE_SYSTEM_WRAPPER_H_
