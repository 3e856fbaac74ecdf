// The Windows file system. Windows names already are DOS names (drive
// letters, "\\", no letter case, the read-only and hidden attributes), so
// the tool works on the real file system: the current drive and directory
// are the real ones, and every name is a real full name.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/interruption.h"
#include "platform/windows_names.h"
#include "platform/windows_platform.h"

namespace zh {

namespace {

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all. It opens a plain
// file just as well, so a caller that needs a directory has to test the attributes, as Track does.
// Links are followed.
HANDLE OpenDirectoryHandle(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// dwReserved0 holds the reparse tag only when the reparse attribute is set, hence the order of the
// tests. Reparse points with other tags count as ordinary entries.
bool IsLink(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

class WindowsFileSystem final : public FileSystem {
 public:
  explicit WindowsFileSystem(const std::string& root) {
    std::wstring wide = WideFromCp437(root);
    // With no buffer the call returns the length including the NUL; the second call returns it
    // without, so the resize cuts the NUL off. The loop after it drops trailing backslashes but
    // stops at three characters, which keeps "C:\" whole.
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    root_name_ = full;
    // A directory that code page 437 cannot spell, even by short names, is
    // the root of a virtual C:, as on POSIX, so that only the names below it
    // need spelling.
    if (!DosPath(full, current_)) {
      virtual_root_ = full;
      current_ = "C:";
    }
    if (current_.empty() || current_.back() != '\\') current_ += '\\';
    // The program COMSPEC names lists the directory by the name the run
    // spells it with.
    if (root == "." && virtual_root_.empty())
      ::SetCurrentDirectoryW(WideFromCp437(current_).c_str());
    // root_final_ is the resolved name that Open, Create, Remove and Rewrite compare with before
    // they change anything. If the directory opens but cannot be resolved, its full name serves
    // instead; if it does not open, LockDrive reports PathNotFound.
    root_.reset(OpenDirectoryHandle(full));
    if (root_ && !FinalPath(root_.get(), root_final_)) root_final_ = full;
    lock_ = std::make_unique<DirectoryLock>(full);
  }
  // Closed in this order: the files, the directories, the root.
  ~WindowsFileSystem() override {
    // Only the handles are emptied here. The lock is a member and is destroyed after this body, so
    // the drive stays locked until the files are closed.
    for (auto& [h, f] : files_) f.reset();
    for (auto& [h, d] : dirs_) d.handle.reset();
    root_.reset();
  }

  std::string CurrentDirectory() override { return current_; }

  OsResult Open(const std::string& name, Access access, Handle& handle) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OsResult::AccessDenied;
    // An access other than Read counts as the tool's own and must pass the checks on type and
    // place below, even one that asks for reading rights only. The read-only attribute matters
    // just to the two that write.
    bool own = access != Access::Read;
    bool writes = access == Access::Write || access == Access::ReadWrite;
    if (writes && (attributes & FILE_ATTRIBUTE_READONLY)) return OsResult::AccessDenied;
    DWORD rights = access == Access::Write       ? GENERIC_WRITE
                   : access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE
                                                 : GENERIC_READ;
    UniqueHandle h(::CreateFileW(wide.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return LastError();
    // The tool's own files are ordinary files beneath the start directory:
    // a device in a table's place would swallow the lap, and a link or a
    // junction that leads out of the directory is never written through.
    if (own) {
      OsResult refused = OsResult::Ok;
      std::wstring final_path;
      if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        refused = OsResult::NotAFile;
      } else if (!FinalPath(h.get(), final_path) || !Beneath(final_path, root_final_)) {
        refused = OsResult::AccessDenied;
      }
      // Nothing has been entered in files_ yet, so a refusal leaves no handle behind: h closes the
      // file on return.
      if (refused != OsResult::Ok) return refused;
    }
    // Files and directories draw from the same counter, so no number names both, and closing one
    // does not free its number for reuse. The first is 1.
    handle = ++last_handle_;
    files_[handle] = std::move(h);
    return OsResult::Ok;
  }

  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    WIN32_FIND_DATAW data;
    UniqueFind find(::FindFirstFileW(wide.c_str(), &data));
    if (!find) return LastError();
    find.reset();
    // A long name that code page 437 cannot spell is replaced by the entry's short name.
    if (!SpeltInCp437(data.cFileName, entry.name))
      entry.name = Cp437FromWide(data.cAlternateFileName);
    entry.link = IsLink(data);
    DWORD attributes = data.dwFileAttributes;
    if (entry.link) attributes = ::GetFileAttributesW(wide.c_str());
    entry.kind = attributes == INVALID_FILE_ATTRIBUTES          ? EntryKind::Other
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE) != 0    ? EntryKind::Other
                                                                : EntryKind::File;
    return OsResult::Ok;
  }

  // Makes an empty file and closes it again. A name that already exists is a success and is left
  // as it is, so Ok means that the name is there, not that this call made it.
  OsResult Create(const std::string& name) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return OsResult::Ok;
    OsResult missing = LastError();
    // Only a missing name goes on to be created; a missing folder or a denied access is reported
    // as it is.
    if (missing != OsResult::NotFound) return missing;
    // The folder it goes into must lie beneath the start directory.
    UniqueHandle parent(OpenDirectoryHandle(ParentOf(wide)));
    if (!parent) return OsResult::PathNotFound;
    std::wstring parent_path;
    bool inside = FinalPath(parent.get(), parent_path) && Beneath(parent_path, root_final_);
    parent.reset();
    if (!inside) return OsResult::AccessDenied;
    std::wstring upper = UpperCaseName(wide);
    // DELETE is asked for along with writing so that the file can be taken back through this same
    // handle below. CREATE_NEW never empties a file that appeared since the check above; that case
    // counts as success too.
    UniqueHandle h(::CreateFileW(upper.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      DWORD e = ::GetLastError();
      return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? OsResult::Ok : FromWin32(e);
    }
    // The folder may have been swapped for a junction meanwhile.
    std::wstring made;
    if (!FinalPath(h.get(), made) || !Beneath(made, root_final_)) {
      // The file is deleted through its handle, not its name, since the name may lead elsewhere by
      // now. It disappears once h closes on return.
      FILE_DISPOSITION_INFO gone = {TRUE};
      ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
      return OsResult::AccessDenied;
    }
    return OsResult::Ok;
  }

  // Reads until count bytes are had or the file ends. Reaching the end is no error: the result is
  // Ok and got is smaller than count, or 0 when the position is at or past the end.
  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override {
    got = 0;
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    // A device or pipe has no position, so it is read in sequence, without the OVERLAPPED offset.
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    while (got < count) {
      // ReadFile counts in 32 bits, so a large request goes in pieces of at most 1 GiB.
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
      DWORD n = 0;
      OVERLAPPED at = {};
      std::int64_t p = position + static_cast<std::int64_t>(got);
      // The 64-bit position is split in two halves: 5,000,000,000 gives OffsetHigh 1 and Offset
      // 705,032,704. The handle's own file pointer is not relied on.
      at.Offset = static_cast<DWORD>(p & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(p >> 32);
      if (!::ReadFile(h, buffer + got, want, &n, disk ? &at : nullptr)) {
        DWORD e = ::GetLastError();
        // With an offset given, reading at the end fails with ERROR_HANDLE_EOF instead of
        // returning 0 bytes; a pipe whose writer has closed gives ERROR_BROKEN_PIPE. Both are an
        // ordinary end here.
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
        return FromWin32(e);
      }
      if (n == 0) break;
      got += n;
    }
    return OsResult::Ok;
  }

  // The counterpart of Read, with the same pieces and offsets. On failure, written still tells how
  // many bytes went out in the pieces before it.
  OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                 std::size_t& written) override {
    written = 0;
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    while (written < count) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - written, 1u << 30));
      DWORD n = 0;
      OVERLAPPED at = {};
      std::int64_t p = position + static_cast<std::int64_t>(written);
      at.Offset = static_cast<DWORD>(p & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(p >> 32);
      if (!::WriteFile(h, data + written, want, &n, disk ? &at : nullptr)) return LastError();
      // A write that succeeds with 0 bytes would repeat forever; it is reported as a full disk.
      if (n == 0) return OsResult::DiskFull;
      written += n;
    }
    return OsResult::Ok;
  }

  OsResult SetLength(Handle handle, std::int64_t length) override {
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    // A device has no length to set.
    if (::GetFileType(h) != FILE_TYPE_DISK) return OsResult::Ok;
    // The length is set through the handle in one call, without moving a file pointer first. It
    // can cut the file as well as extend it.
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = length;
    if (::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return OsResult::Ok;
    return LastError();
  }

  OsResult Length(Handle handle, std::int64_t& length) override {
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    length = 0;
    // A device reports length 0 and Ok.
    if (::GetFileType(h) != FILE_TYPE_DISK) return OsResult::Ok;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) return LastError();
    length = size.QuadPart;
    return OsResult::Ok;
  }

  OsResult Flush(Handle handle) override {
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    if (::GetFileType(h) != FILE_TYPE_DISK || ::FlushFileBuffers(h)) return OsResult::Ok;
    DWORD e = ::GetLastError();
    // A handle opened only for reading has nothing of its own to flush.
    return e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE ? OsResult::Ok : FromWin32(e);
  }

  // The file system journals its directories itself: a new entry survives a
  // power cut once the file's data has been flushed.
  OsResult FlushDirectory(const std::string&) override { return OsResult::Ok; }

  // Erasing the entry closes the file through its UniqueHandle. An unknown or already closed
  // number is ignored.
  void Close(Handle handle) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return;
    files_.erase(it);
  }

  // Deletes a file or a link through a handle to the entry itself, so that what is checked is also
  // what is deleted, even if the name changes hands in between.
  OsResult Remove(const std::string& name) override {
    std::wstring wide = SystemName(name, virtual_root_);
    // The entry itself, a link not followed.
    UniqueHandle h(::CreateFileW(
        wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return LastError();
    OsResult r = OsResult::Ok;
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring parent_path;
    // The folder is resolved, not the entry: a link inside the start directory may be removed
    // wherever it points, but nothing reached through a folder that leads outside.
    UniqueHandle parent(OpenDirectoryHandle(ParentOf(wide)));
    bool inside =
        parent && FinalPath(parent.get(), parent_path) && Beneath(parent_path, root_final_);
    parent.reset();
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      r = LastError();
    } else if (!inside || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      r = OsResult::AccessDenied;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      r = OsResult::AccessDenied;
    } else {
      // This only marks the entry; it goes when h closes on return.
      FILE_DISPOSITION_INFO gone = {TRUE};
      if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone))
        r = LastError();
    }
    return r;
  }

  // Replaces a file's whole content so that its name holds either the old content or the new. The
  // data is written to a second file beside it, flushed, and renamed over the old one; then the
  // caller's handle is opened again on the name. replaced tells whether the rename happened,
  // whatever the result says.
  OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                   const char* data, std::size_t count, bool& replaced) override {
    replaced = false;
    std::wstring old_name = BySiblingsLongName(SystemName(name, virtual_root_));
    // The aside file lies in the same folder, so the rename stays on one volume: "D:\ZH\A.DAT"
    // with aside "B.TMP" gives "D:\ZH\B.TMP".
    std::wstring new_name = old_name.substr(0, old_name.rfind(L'\\') + 1) + WideFromCp437(aside);
    DWORD attributes = 0;
    {
      // The entry itself, a link not followed.
      UniqueHandle h(::CreateFileW(old_name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
      if (!h) return LastError();
      BY_HANDLE_FILE_INFORMATION info;
      std::wstring parent_path;
      UniqueHandle parent(OpenDirectoryHandle(ParentOf(old_name)));
      if (!parent || !FinalPath(parent.get(), parent_path) || !Beneath(parent_path, root_final_))
        return OsResult::AccessDenied;
      if (!::GetFileInformationByHandle(h.get(), &info)) return LastError();
      attributes = info.dwFileAttributes;
      // A rename would put a plain file in a link's place, or part a hard-linked file from its
      // other names, so neither is replaced.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1)
        return OsResult::Linked;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
          (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return OsResult::AccessDenied;
    }
    // Looked up before anything is written, so that an unknown handle changes nothing on the disk.
    auto open = files_.find(handle);
    if (open == files_.end()) return OsResult::AccessDenied;
    // What a run cut short left aside goes, a link among them.
    if (!::DeleteFileW(new_name.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
      return LastError();
    OsResult r = OsResult::Ok;
    {
      // The new file keeps the old one's attributes (hidden, archive).
      UniqueHandle file(::CreateFileW(
          new_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
          attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE),
          nullptr));
      if (!file) return LastError();
      for (std::size_t done = 0; r == OsResult::Ok && done < count;) {
        DWORD n = 0;
        DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, 1 << 30));
        if (!::WriteFile(file.get(), data + done, ask, &n, nullptr)) {
          r = LastError();
        } else if (n == 0) {
          r = OsResult::DiskFull;
        }
        done += n;
      }
      // Flushed before the rename, so that the name cannot come to stand for data that is not yet
      // on the disk.
      if (r == OsResult::Ok && !::FlushFileBuffers(file.get())) r = LastError();
    }
    // The open file is let go, which the replacing needs; one rename on
    // the volume's journal, on the disk before it returns.
    open->second.reset();
    if (r == OsResult::Ok && !::MoveFileExW(new_name.c_str(), old_name.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      r = LastError();
    // By now r holds the first error, which this clean-up cannot overwrite.
    if (r != OsResult::Ok) ::DeleteFileW(new_name.c_str());
    replaced = r == OsResult::Ok;
    // The handle takes whatever the name holds now.
    open->second.reset(::CreateFileW(old_name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // If only the reopening fails, the result is an error although replaced is true: the new
    // content is in place. After a failed rename the handle is opened again too, on what the name
    // still holds.
    if (r == OsResult::Ok && !open->second) r = LastError();
    return r;
  }

  // For a directory, a missing last part is a missing path, so NotFound becomes PathNotFound.
  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    OsResult r = Track(SystemName(name, virtual_root_), dir);
    return r == OsResult::NotFound ? OsResult::PathNotFound : r;
  }

  // The new path is put together from the parent's stored path, not from its handle. ".." cuts the
  // last part off; any other entry is appended.
  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override {
    auto it = dirs_.find(parent);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring path = it->second.path;
    if (entry == "..") {
      path = ParentOf(path);
    } else {
      if (path.back() != L'\\') path += L'\\';
      path += WideFromCp437(entry);
      // MAX_PATH is 260, so from 248 characters on the path gets the "\\?\" prefix that lifts the
      // limit, unless it has one. The margin leaves room for what is appended later, such as the
      // pattern in ReadEntries.
      if (path.size() >= MAX_PATH - 12 && path.rfind(L"\\\\?\\", 0) != 0) path = L"\\\\?\\" + path;
    }
    return Track(path, dir);
  }

  // Gives the receiver each visible entry that has a DOS name. The iterator is used again after
  // each Take, so the receiver must not close this directory meanwhile; opening others is
  // harmless, as inserting into a map keeps its iterators valid.
  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring pattern = it->second.path;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    UniqueFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
      // A directory without any match is empty, not an error.
      DWORD e = ::GetLastError();
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? OsResult::Ok : FromWin32(e);
    }
    do {
      std::wstring name = data.cFileName;
      // In a do-while loop, continue still runs the condition, so FindNextFileW moves on to the
      // next entry.
      if (name == L"." || name == L"..") continue;
      // Hidden entries are the system's to hide, as DOS hid them.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) continue;
      bool link = IsLink(data);
      DWORD attributes = data.dwFileAttributes;
      if (link) {
        std::wstring full = it->second.path;
        if (full.back() != L'\\') full += L'\\';
        attributes = ::GetFileAttributesW((full + name).c_str());
      }
      EntryKind kind = attributes == INVALID_FILE_ATTRIBUTES          ? EntryKind::Other
                       : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory
                       : (attributes & FILE_ATTRIBUTE_DEVICE) != 0    ? EntryKind::Other
                                                                      : EntryKind::File;
      std::string dos;
      if (DosEntryName(it->second.path, name, dos)) receiver.Take(dos, kind, link);
    } while (::FindNextFileW(find.get(), &data));
    // Fetched before the find handle is closed, since closing could change the last error. Only
    // ERROR_NO_MORE_FILES means that the listing is complete.
    DWORD e = ::GetLastError();
    find.reset();
    return e == ERROR_NO_MORE_FILES ? OsResult::Ok : FromWin32(e);
  }

  // Volume serial number and file index together tell whether two handles are the same directory,
  // however each was reached. The index is joined from two halves: high 2 and low 5 give
  // 8,589,934,597.
  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(it->second.handle.get(), &info)) return LastError();
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return OsResult::Ok;
  }

  void CloseDirectory(Handle dir) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return;
    dirs_.erase(it);
  }

  // Resolved from the open handle, so links on the way are gone from the result. A path that
  // DosPath cannot turn into a DOS name gives Other; the separators are handed out as "/".
  OsResult RealPath(Handle dir, std::string& path) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring final_path;
    if (!FinalPath(it->second.handle.get(), final_path)) return LastError();
    if (!DosPath(final_path, path)) return OsResult::Other;
    std::replace(path.begin(), path.end(), '\\', '/');
    return OsResult::Ok;
  }

  // A full name in the long form holds 32,767 UTF-16 units with its NUL and
  // its "\\?\"; this is what is left below the drive's "D:\" (the virtual
  // drive's root and its "\").
  std::size_t LongestPath() override {
    // On a real drive this is 32,759. With a virtual root of 20 characters it is 32,762 - 21 =
    // 32,741.
    return 32767 - 1 - 4 - (virtual_root_.empty() ? 3 : virtual_root_.size() + 1);
  }

  OsResult LockDrive(int seconds) override {
    if (!root_) return OsResult::PathNotFound;
    return lock_->Acquire(seconds);
  }

  void UnlockDrive() override { lock_->Release(); }

 private:
  // Both are kept because both are needed: the path for listing and for building the paths of
  // subdirectories, the handle for identity and the resolved name.
  struct Directory {
    UniqueHandle handle;
    std::wstring path;
  };

  // The map keeps ownership, so callers must not close what they get. An unknown number gives
  // INVALID_HANDLE_VALUE, which they report as AccessDenied.
  HANDLE FileHandle(Handle handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? INVALID_HANDLE_VALUE : it->second.get();
  }

  // Opens a directory and enters it in dirs_. The attribute test turns away plain files, which
  // OpenDirectoryHandle opens too; dir is set only on success.
  OsResult Track(const std::wstring& path, Handle& dir) {
    UniqueHandle h(OpenDirectoryHandle(path));
    if (!h) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return OsResult::PathNotFound;
    dir = ++last_handle_;
    dirs_[dir] = Directory{std::move(h), path};
    return OsResult::Ok;
  }

  UniqueHandle root_;
  std::wstring root_name_;
  std::wstring virtual_root_;  // the start directory, where it is the virtual C:
  std::wstring root_final_;
  // The start directory as a DOS name, with a backslash at its end.
  std::string current_;
  std::unique_ptr<DirectoryLock> lock_;
  // The last number given out, for files_ and dirs_ alike.
  Handle last_handle_ = 0;
  std::map<Handle, UniqueHandle> files_;
  std::map<Handle, Directory> dirs_;
};

}  // namespace

// Names a directory by volume serial number and file index, such as "1234-8589934597", so that
// different spellings of its path give the same text. Empty if it cannot be opened or queried.
std::wstring DirectoryIdentityName(const std::wstring& directory) {
  UniqueHandle h(OpenDirectoryHandle(directory));
  if (!h) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring name;
  if (::GetFileInformationByHandle(h.get(), &info)) {
    name = std::to_wstring(info.dwVolumeSerialNumber) + L"-" +
           std::to_wstring((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                           info.nFileIndexLow);
  }
  h.reset();
  return name;
}

// Only the name is stored; the mutex is made by the first Acquire, which can report a failure.
DirectoryLock::DirectoryLock(const std::wstring& directory) : directory_(directory) {}

// Released first, because closing a mutex's handle does not end its ownership while the owning
// thread lives on.
DirectoryLock::~DirectoryLock() {
  Release();
  mutex_.reset();
}

// Waits for a mutex named after the directory's identity, so runs that reach the same directory by
// different paths meet at the same lock. The mutex is kept after Release and used again by the
// next Acquire.
OsResult DirectoryLock::Acquire(int seconds) {
  // A Windows mutex counts repeated waits by its owner and wants as many releases. Stopping here
  // keeps it at one hold, which one Release ends.
  if (held_) return OsResult::Ok;
  if (!mutex_) {
    std::wstring id = DirectoryIdentityName(directory_);
    if (id.empty()) return OsResult::PathNotFound;
    // Global: a run in another session of the same machine counts too.
    mutex_.reset(::CreateMutexW(nullptr, FALSE, (L"Global\\zel-hisc-run-" + id).c_str()));
    // Where the global name cannot be had, a name without the prefix still keeps apart the runs
    // within one session.
    if (!mutex_) mutex_.reset(::CreateMutexW(nullptr, FALSE, (L"zel-hisc-run-" + id).c_str()));
    if (!mutex_) return LastError();
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Waiting in slices of 20 milliseconds lets an interruption be noticed soon. The wait comes
    // before the time check, so even with 0 seconds a free lock is taken.
    DWORD r = ::WaitForSingleObject(mutex_.get(), 20);
    // An abandoned lock: its holder ended without letting go, as a process
    // that dies lets go of a flock.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      held_ = true;
      return OsResult::Ok;
    }
    if (r != WAIT_TIMEOUT) return LastError();
    if (PendingInterruption() != 0) return OsResult::Interrupted;
    // The time ran out while another run held the lock.
    if (std::chrono::steady_clock::now() >= give_up) return OsResult::SharingViolation;
  }
}

// A mutex belongs to the thread that waited for it, so this must run on the thread that called
// Acquire. Without a hold it does nothing, which lets the destructor call it in any state.
void DirectoryLock::Release() {
  if (!held_) return;
  ::ReleaseMutex(mutex_.get());
  held_ = false;
}

std::unique_ptr<FileSystem> NewFileSystem(const std::string& root_directory) {
  return std::make_unique<WindowsFileSystem>(root_directory);
}

}  // namespace zh
