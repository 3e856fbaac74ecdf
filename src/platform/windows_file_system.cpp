// The Windows implementation of the seam. Windows names already are DOS
// names (drive letters, "\", no letter case, the read-only and hidden
// attributes), so the tool works on the real file system: the current drive
// and directory are the real ones, and every name is a real full name.

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/console_sequences.h"
#include "platform/windows_platform.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include "base/ascii.h"
#include "base/cp437.h"
#include "base/interruption.h"

namespace zh {

namespace {

// The UTF-16 unit of each code page 437 byte; below 128 the byte itself
// (names hold no control bytes, and the console's glyphs are not names).
const std::wstring& Cp437Table() {
  static const std::wstring table = [] {
    std::wstring t(256, L'?');
    for (int b = 0; b < 256; ++b) {
      if (b < 128) {
        t[static_cast<std::size_t>(b)] = static_cast<wchar_t>(b);
        continue;
      }
      std::string u = Cp437Glyph(static_cast<unsigned char>(b), true);
      wchar_t w[4];
      int n = ::MultiByteToWideChar(CP_UTF8, 0, u.data(), static_cast<int>(u.size()), w, 4);
      if (n == 1) t[static_cast<std::size_t>(b)] = w[0];
    }
    return t;
  }();
  return table;
}

}  // namespace

std::wstring WideFromCp437(const std::string& bytes) {
  const std::wstring& table = Cp437Table();
  std::wstring wide;
  wide.reserve(bytes.size());
  for (unsigned char c : bytes) wide += table[c];
  return wide;
}

std::string Cp437FromWide(const std::wstring& wide) {
  static const std::map<wchar_t, char> reverse = [] {
    std::map<wchar_t, char> r;
    const std::wstring& table = Cp437Table();
    for (int b = 255; b >= 0; --b) r[table[static_cast<std::size_t>(b)]] = static_cast<char>(b);
    return r;
  }();
  std::string bytes;
  bytes.reserve(wide.size());
  for (wchar_t w : wide) {
    if (w < 128) {
      bytes += static_cast<char>(w);
      continue;
    }
    auto it = reverse.find(w);
    bytes += it == reverse.end() ? '?' : it->second;
  }
  return bytes;
}

OsResult FromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return OsResult::Ok;
    case ERROR_FILE_NOT_FOUND:
      return OsResult::NotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return OsResult::PathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_INVALID_HANDLE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DIR_NOT_EMPTY:
      return OsResult::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return OsResult::SharingViolation;
    case ERROR_WRITE_PROTECT:
      return OsResult::WriteProtected;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return OsResult::DiskFull;
    case ERROR_CANNOT_MAKE:
      return OsResult::DirectoryFull;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OsResult::NoHandles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return OsResult::NoMemory;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
      return OsResult::NoDrive;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return OsResult::IoError;
    default:
      return OsResult::Other;
  }
}

namespace {

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Names that code page 437 cannot spell are given by their short (8.3)
// names, as a DOS program sees them; one without a short name has no DOS
// name.
bool SpeltInCp437(const std::wstring& name, std::string& bytes) {
  bytes = Cp437FromWide(name);
  // No Windows name holds "?" itself.
  return bytes.find('?') == std::string::npos;
}

// The short name of path's last entry, where it has one of its own.
bool ShortName(const std::wstring& path, std::string& bytes) {
  std::wstring buffer(path.size() + 16, L'\0');
  DWORD n = ::GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n);
    n = ::GetShortPathNameW(path.c_str(), buffer.data(), n);
  }
  if (n == 0 || n >= buffer.size()) return false;
  buffer.resize(n);
  std::wstring last = buffer.substr(buffer.rfind(L'\\') + 1);
  return !last.empty() && SpeltInCp437(last, bytes) &&
         !EqualIgnoringCase(last, path.substr(path.rfind(L'\\') + 1));
}

bool DosEntryName(const std::wstring& folder, const std::wstring& name, std::string& bytes) {
  if (SpeltInCp437(name, bytes)) return true;
  std::wstring full = folder;
  if (full.back() != L'\\') full += L'\\';
  return ShortName(full + name, bytes);
}

// A full path, each name in it as DosEntryName spells it.
bool DosPath(const std::wstring& path, std::string& bytes) {
  // The root ("D:\" or "\\SERVER\SHARE\") is spelt as it is.
  std::size_t start = path.rfind(L"\\\\", 0) == 0 ? path.find(L'\\', path.find(L'\\', 2) + 1) : 2;
  if (start == std::wstring::npos || start > path.size()) start = path.size();
  if (!SpeltInCp437(path.substr(0, start), bytes)) return false;
  while (start < path.size()) {
    std::size_t end = path.find(L'\\', start + 1);
    if (end == std::wstring::npos) end = path.size();
    std::string part;
    if (!DosEntryName(path.substr(0, start), path.substr(start + 1, end - start - 1), part))
      return false;
    bytes += '\\';
    bytes += part;
    start = end;
  }
  return true;
}

OsResult LastError() { return FromWin32(::GetLastError()); }

// A full name for the system: the virtual drive's "C:" as the start
// directory, without a trailing "\" (but a drive's root keeps its own), and
// in the long form when it is longer than the short one takes.
std::wstring SystemName(const std::string& name, const std::wstring& virtual_root) {
  std::wstring wide = WideFromCp437(name);
  if (!virtual_root.empty() && wide.size() >= 2 && (wide[0] == L'C' || wide[0] == L'c') &&
      wide[1] == L':')
    wide = virtual_root + (wide.size() > 3 ? wide.substr(2) : std::wstring());
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  if (wide.size() >= MAX_PATH - 12 && wide.size() >= 2 && wide[1] == L':') wide = L"\\\\?\\" + wide;
  return wide;
}

// A name that misses, spelt with the stem of the short name of an entry
// beside it that code page 437 cannot spell, stands for that entry's long
// stem with the extension asked: the table of a track file listed by its
// short name is the one named after the long name, whose own short name
// need not agree (wine's hash takes in the extension).
std::wstring BySiblingsLongName(const std::wstring& wide) {
  std::size_t cut = wide.rfind(L'\\');
  if (cut == std::wstring::npos || wide.find(L'~', cut) == std::wstring::npos) return wide;
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ||
      ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return wide;
  std::wstring name = wide.substr(cut + 1);
  std::size_t dot = name.rfind(L'.');
  std::wstring stem = name.substr(0, dot);
  std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((wide.substr(0, cut + 1) + stem + L".*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return wide;
  std::wstring found;
  std::string bytes;
  do {
    std::wstring alternate = data.cAlternateFileName;
    std::wstring long_name = data.cFileName;
    if (!SpeltInCp437(long_name, bytes) &&
        EqualIgnoringCase(alternate.substr(0, alternate.rfind(L'.')), stem)) {
      found = long_name.substr(0, long_name.rfind(L'.')) + extension;
      break;
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return found.empty() ? wide : wide.substr(0, cut + 1) + found;
}

// The final path of an open handle, every link resolved, in the plain form
// "D:\DIR" ("\\SERVER\SHARE\DIR" for a share).
bool FinalPath(HANDLE handle, std::wstring& path) {
  std::wstring buffer(512, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buffer = L"\\" + buffer.substr(7);
  } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
    buffer = buffer.substr(4);
  }
  while (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  path = buffer;
  return true;
}

// Whether path is root or lies beneath it.
bool Beneath(const std::wstring& path, const std::wstring& root) {
  if (path.size() < root.size()) return false;
  if (!EqualIgnoringCase(path.substr(0, root.size()), root)) return false;
  return path.size() == root.size() || root.back() == L'\\' || path[root.size()] == L'\\';
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenDirectoryHandle(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsLink(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

std::wstring UpperCaseName(std::wstring full) {
  for (std::size_t i = full.rfind(L'\\') + 1; i < full.size(); ++i) {
    if (full[i] >= L'a' && full[i] <= L'z') full[i] = static_cast<wchar_t>(full[i] - L'a' + L'A');
  }
  return full;
}

std::wstring ParentOf(const std::wstring& name) {
  std::size_t cut = name.rfind(L'\\');
  if (cut == std::wstring::npos) return name;
  if (cut == 2 && name.size() > 1 && name[1] == L':') return name.substr(0, 3);
  return name.substr(0, cut);
}

class WindowsFileSystem final : public FileSystem {
 public:
  explicit WindowsFileSystem(const std::string& root) {
    std::wstring wide = WideFromCp437(root);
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
    root_ = OpenDirectoryHandle(full);
    if (root_ != INVALID_HANDLE_VALUE && !FinalPath(root_, root_final_)) root_final_ = full;
    lock_ = std::make_unique<DirectoryLock>(full);
  }
  ~WindowsFileSystem() override {
    for (auto& [h, f] : files_) ::CloseHandle(f);
    for (auto& [h, d] : dirs_) ::CloseHandle(d.handle);
    if (root_ != INVALID_HANDLE_VALUE) ::CloseHandle(root_);
  }

  std::string CurrentDirectory() override { return current_; }

  OsResult Open(const std::string& name, Access access, Handle& handle) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OsResult::AccessDenied;
    bool own = access != Access::Read;
    bool writes = access == Access::Write || access == Access::ReadWrite;
    if (writes && (attributes & FILE_ATTRIBUTE_READONLY)) return OsResult::AccessDenied;
    DWORD rights = access == Access::Write       ? GENERIC_WRITE
                   : access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE
                                                 : GENERIC_READ;
    HANDLE h = ::CreateFileW(wide.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    // The tool's own files are ordinary files beneath the start directory:
    // a device in a table's place would swallow the lap, and a link or a
    // junction that leads out of the directory is never written through.
    if (own) {
      OsResult refused = OsResult::Ok;
      std::wstring final_path;
      if (::GetFileType(h) != FILE_TYPE_DISK) {
        refused = OsResult::NotAFile;
      } else if (!FinalPath(h, final_path) || !Beneath(final_path, root_final_)) {
        refused = OsResult::AccessDenied;
      }
      if (refused != OsResult::Ok) {
        ::CloseHandle(h);
        return refused;
      }
    }
    handle = ++last_handle_;
    files_[handle] = h;
    return OsResult::Ok;
  }

  OsResult Lookup(const std::string& name, DirEntry& entry) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(wide.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return LastError();
    ::FindClose(find);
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

  OsResult Create(const std::string& name) override {
    std::wstring wide = BySiblingsLongName(SystemName(name, virtual_root_));
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return OsResult::Ok;
    OsResult missing = LastError();
    if (missing != OsResult::NotFound) return missing;
    // The folder it goes into must lie beneath the start directory.
    HANDLE parent = OpenDirectoryHandle(ParentOf(wide));
    if (parent == INVALID_HANDLE_VALUE) return OsResult::PathNotFound;
    std::wstring parent_path;
    bool inside = FinalPath(parent, parent_path) && Beneath(parent_path, root_final_);
    ::CloseHandle(parent);
    if (!inside) return OsResult::AccessDenied;
    std::wstring upper = UpperCaseName(wide);
    HANDLE h = ::CreateFileW(upper.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = ::GetLastError();
      return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? OsResult::Ok : FromWin32(e);
    }
    // The folder may have been swapped for a junction meanwhile.
    std::wstring made;
    if (!FinalPath(h, made) || !Beneath(made, root_final_)) {
      FILE_DISPOSITION_INFO gone = {TRUE};
      ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
      ::CloseHandle(h);
      return OsResult::AccessDenied;
    }
    ::CloseHandle(h);
    return OsResult::Ok;
  }

  OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                std::size_t& got) override {
    got = 0;
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    while (got < count) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
      DWORD n = 0;
      OVERLAPPED at = {};
      std::int64_t p = position + static_cast<std::int64_t>(got);
      at.Offset = static_cast<DWORD>(p & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(p >> 32);
      if (!::ReadFile(h, buffer + got, want, &n, disk ? &at : nullptr)) {
        DWORD e = ::GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
        return FromWin32(e);
      }
      if (n == 0) break;
      got += n;
    }
    return OsResult::Ok;
  }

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
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = length;
    if (::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return OsResult::Ok;
    return LastError();
  }

  OsResult Length(Handle handle, std::int64_t& length) override {
    HANDLE h = FileHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return OsResult::AccessDenied;
    length = 0;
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

  void Close(Handle handle) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return;
    ::CloseHandle(it->second);
    files_.erase(it);
  }

  OsResult Remove(const std::string& name) override {
    std::wstring wide = SystemName(name, virtual_root_);
    // The entry itself, a link not followed.
    HANDLE h = ::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    OsResult r = OsResult::Ok;
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring parent_path;
    HANDLE parent = OpenDirectoryHandle(ParentOf(wide));
    bool inside = parent != INVALID_HANDLE_VALUE && FinalPath(parent, parent_path) &&
                  Beneath(parent_path, root_final_);
    if (parent != INVALID_HANDLE_VALUE) ::CloseHandle(parent);
    if (!::GetFileInformationByHandle(h, &info)) {
      r = LastError();
    } else if (!inside || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      r = OsResult::AccessDenied;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      r = OsResult::AccessDenied;
    } else {
      FILE_DISPOSITION_INFO gone = {TRUE};
      if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
        r = LastError();
    }
    ::CloseHandle(h);
    return r;
  }

  OsResult OpenDirectory(const std::string& name, Handle& dir) override {
    OsResult r = Track(SystemName(name, virtual_root_), dir);
    return r == OsResult::NotFound ? OsResult::PathNotFound : r;
  }

  OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) override {
    auto it = dirs_.find(parent);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring path = it->second.path;
    if (entry == "..") {
      path = ParentOf(path);
    } else {
      if (path.back() != L'\\') path += L'\\';
      path += WideFromCp437(entry);
      if (path.size() >= MAX_PATH - 12 && path.rfind(L"\\\\?\\", 0) != 0) path = L"\\\\?\\" + path;
    }
    return Track(path, dir);
  }

  OsResult ReadEntries(Handle dir, EntryReceiver& receiver) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring pattern = it->second.path;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD e = ::GetLastError();
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? OsResult::Ok : FromWin32(e);
    }
    do {
      std::wstring name = data.cFileName;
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
    } while (::FindNextFileW(find, &data));
    DWORD e = ::GetLastError();
    ::FindClose(find);
    return e == ERROR_NO_MORE_FILES ? OsResult::Ok : FromWin32(e);
  }

  OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(it->second.handle, &info)) return LastError();
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return OsResult::Ok;
  }

  void CloseDirectory(Handle dir) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return;
    ::CloseHandle(it->second.handle);
    dirs_.erase(it);
  }

  OsResult RealPath(Handle dir, std::string& path) override {
    auto it = dirs_.find(dir);
    if (it == dirs_.end()) return OsResult::Other;
    std::wstring final_path;
    if (!FinalPath(it->second.handle, final_path)) return LastError();
    if (!DosPath(final_path, path)) return OsResult::Other;
    std::replace(path.begin(), path.end(), '\\', '/');
    return OsResult::Ok;
  }

  // A full name in the long form holds 32,767 UTF-16 units with its NUL and
  // its "\\?\"; this is what is left below the drive's "D:\" (the virtual
  // drive's root and its "\").
  std::size_t LongestPath() override {
    return 32767 - 1 - 4 - (virtual_root_.empty() ? 3 : virtual_root_.size() + 1);
  }

  OsResult LockDrive(int seconds) override {
    if (root_ == INVALID_HANDLE_VALUE) return OsResult::PathNotFound;
    return lock_->Acquire(seconds);
  }

  void UnlockDrive() override { lock_->Release(); }

 private:
  struct Directory {
    HANDLE handle;
    std::wstring path;
  };

  HANDLE FileHandle(Handle handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? INVALID_HANDLE_VALUE : it->second;
  }

  OsResult Track(const std::wstring& path, Handle& dir) {
    HANDLE h = OpenDirectoryHandle(path);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::CloseHandle(h);
      return OsResult::PathNotFound;
    }
    dir = ++last_handle_;
    dirs_[dir] = Directory{h, path};
    return OsResult::Ok;
  }

  HANDLE root_ = INVALID_HANDLE_VALUE;
  std::wstring root_name_;
  std::wstring virtual_root_;  // the start directory, where it is the virtual C:
  std::wstring root_final_;
  std::string current_;
  std::unique_ptr<DirectoryLock> lock_;
  Handle last_handle_ = 0;
  std::map<Handle, HANDLE> files_;
  std::map<Handle, Directory> dirs_;
};

// Quotes one argument so that the program's start-up code (and cmd.exe)
// reads it back as it was.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  q += L'"';
  return q;
}

class WindowsInterpreter final : public Interpreter {
 public:
  // Names as DOS kept them, in upper case ("ComSpec" is COMSPEC); the
  // system's hidden per-drive entries ("=C:=C:\") are left out.
  std::vector<std::string> Environment() override {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      if (*e == L'=') continue;
      std::string entry = Cp437FromWide(e);
      std::size_t equals = entry.find('=');
      entries.push_back(UpperCaseAscii(entry.substr(0, equals)) +
                        (equals == std::string::npos ? "" : entry.substr(equals)));
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
  }

  OsResult Run(const std::string& program, const std::vector<std::string>& arguments) override {
    std::wstring line = Quoted(WideFromCp437(program));
    for (const std::string& a : arguments) line += L" " + Quoted(WideFromCp437(a));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
      return LastError();
    ::CloseHandle(process.hThread);
    // Ctrl-C reaches the program by itself, through the console; any other
    // interruption ends it, so that the run does not wait on.
    bool passed_on = false;
    while (::WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
      if (PendingInterruption() != 0 && !passed_on) {
        ::TerminateProcess(process.hProcess, 1);
        passed_on = true;
      }
    }
    ::CloseHandle(process.hProcess);
    return OsResult::Ok;
  }
};

// The console as found, for the ways out.
HANDLE console_in = INVALID_HANDLE_VALUE;
HANDLE console_out = INVALID_HANDLE_VALUE;
DWORD found_in_mode = 0;
DWORD found_out_mode = 0;
bool have_in_mode = false;
bool have_out_mode = false;

void RestoreConsole() {
  if (have_in_mode) ::SetConsoleMode(console_in, found_in_mode);
  if (have_out_mode) ::SetConsoleMode(console_out, found_out_mode);
}

// Ctrl-C, Ctrl-Break and the console closing become interruptions of the
// run. The handler runs on a thread of its own; the run ends at its next
// safe point. A closing console ends the process when the handler returns,
// so the handler gives the run a moment to get there.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      RequestInterruption(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      RequestInterruption(SIGBREAK);
      return TRUE;
    default:
      RequestInterruption(SIGTERM);
      ::Sleep(4000);
      return TRUE;
  }
}

bool IsModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// The largest screen the model keeps; a bigger console shows it at its
// top left.
constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 1024;

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal() {
    in_ = ::GetStdHandle(STD_INPUT_HANDLE);
    out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    // A console answers GetConsoleMode; the null device, a file or a pipe
    // does not (_isatty is true for NUL).
    stdin_console_ = ::GetConsoleMode(in_, &mode) != 0;
    if (stdin_console_) {
      console_in = in_;
      found_in_mode = mode;
      have_in_mode = true;
    }
    stdout_console_ = ::GetConsoleMode(out_, &mode) != 0;
    if (stdout_console_) {
      console_out = out_;
      found_out_mode = mode;
      have_out_mode = true;
      // Colours and positions as control sequences, where the console
      // takes them; otherwise the sequences are read back into the
      // console's own attributes and positions (blinking then shows as a
      // bright background, as such consoles show it).
      attributes_only_ = ::SetConsoleMode(out_, mode | ENABLE_PROCESSED_OUTPUT |
                                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
      sequences_ = true;
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (::GetConsoleScreenBufferInfo(out_, &info)) found_attributes_ = info.wAttributes;
    }
  }
  ~WindowsTerminal() override {
    if (attributes_only_) ::SetConsoleTextAttribute(out_, found_attributes_);
    RestoreConsole();
  }

  bool StdinIsConsole() override { return stdin_console_; }
  bool StdoutIsConsole() override { return stdout_console_; }
  bool ControlSequences() override { return sequences_; }

  OsResult WriteStdout(const std::string& bytes) override {
    if (!stdout_console_) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::WriteFile(out_, bytes.data() + done, want, &n, nullptr)) {
          DWORD e = ::GetLastError();
          return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA ? OsResult::ReaderGone
                                                              : FromWin32(e);
        }
        if (n == 0) return OsResult::IoError;
        done += n;
      }
      return OsResult::Ok;
    }
    if (!attributes_only_) {
      WriteConsoleText(bytes);
      return OsResult::Ok;
    }
    for (const ConsoleOperation& op : reader_.Read(bytes)) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!::GetConsoleScreenBufferInfo(out_, &info)) return LastError();
      const SMALL_RECT& w = info.srWindow;
      switch (op.kind) {
        case ConsoleOperation::Text:
          WriteConsoleText(op.text);
          break;
        case ConsoleOperation::MoveTo:
          ::SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(w.Left + op.column - 1),
                                                 static_cast<SHORT>(w.Top + op.row - 1)});
          break;
        case ConsoleOperation::Attribute:
          ::SetConsoleTextAttribute(out_, static_cast<WORD>(op.attribute));
          break;
        case ConsoleOperation::Clear: {
          DWORD cells = static_cast<DWORD>(w.Right - w.Left + 1) * (w.Bottom - w.Top + 1);
          DWORD done = 0;
          ::FillConsoleOutputCharacterW(out_, L' ', cells, COORD{w.Left, w.Top}, &done);
          ::FillConsoleOutputAttribute(out_, static_cast<WORD>(op.attribute), cells,
                                       COORD{w.Left, w.Top}, &done);
          ::SetConsoleCursorPosition(out_, COORD{w.Left, w.Top});
          break;
        }
      }
    }
    return OsResult::Ok;
  }

  // The screen's glyphs come as UTF-8 (Utf8 is true at a console) and go to
  // the console as UTF-16, whatever its code page; a character cut by the
  // end of a write waits for the next.
  void WriteConsoleText(const std::string& bytes) {
    pending_ += bytes;
    std::size_t whole = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (static_cast<std::size_t>(length) > back) whole = pending_.size() - back;
      break;
    }
    int n = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), n);
    pending_.erase(0, whole);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD wrote = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!::WriteConsoleW(out_, wide.data() + done, want, &wrote, nullptr) || wrote == 0) return;
      done += wrote;
    }
  }

  void Size(int& columns, int& rows) override {
    columns = 80;
    rows = 25;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (stdout_console_ && ::GetConsoleScreenBufferInfo(out_, &info)) {
      int c = info.srWindow.Right - info.srWindow.Left + 1;
      int r = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (c > 0 && r > 1) {
        columns = std::min(c, kMaxColumns);
        rows = std::min(r, kMaxRows);
      }
    }
  }

  bool Utf8() override { return stdout_console_; }

  void WaitForKey() override {
    if (!stdin_console_) return;
    // No line editing, no echo, and Ctrl-C is a key like any other.
    ::SetConsoleMode(
        in_, found_in_mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    ::FlushConsoleInputBuffer(in_);
    while (PendingInterruption() == 0) {
      if (::WaitForSingleObject(in_, 50) != WAIT_OBJECT_0) continue;
      INPUT_RECORD record;
      DWORD got = 0;
      if (!::ReadConsoleInputW(in_, &record, 1, &got)) break;
      if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          !IsModifier(record.Event.KeyEvent.wVirtualKeyCode))
        break;
    }
    ::SetConsoleMode(in_, found_in_mode);
  }

  void EndBySignal(int signal) override {
    if (sequences_) WriteStdout("\x1b[0m\x1b[?25h");
    if (attributes_only_) ::SetConsoleTextAttribute(out_, found_attributes_);
    RestoreConsole();
    // As a console program ended by Ctrl-C ends.
    ::ExitProcess(signal == SIGINT || signal == SIGBREAK ? STATUS_CONTROL_C_EXIT
                                                         : static_cast<UINT>(128 + signal));
  }

 private:
  HANDLE in_;
  HANDLE out_;
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool sequences_ = false;
  bool attributes_only_ = false;  // a console without virtual terminal processing
  WORD found_attributes_ = 0x07;
  ConsoleSequenceReader reader_;
  std::string pending_;
};

}  // namespace

std::wstring DirectoryIdentityName(const std::wstring& directory) {
  HANDLE h = OpenDirectoryHandle(directory);
  if (h == INVALID_HANDLE_VALUE) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring name;
  if (::GetFileInformationByHandle(h, &info)) {
    name = std::to_wstring(info.dwVolumeSerialNumber) + L"-" +
           std::to_wstring((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                           info.nFileIndexLow);
  }
  ::CloseHandle(h);
  return name;
}

DirectoryLock::DirectoryLock(const std::wstring& directory) : directory_(directory) {}

DirectoryLock::~DirectoryLock() {
  Release();
  if (mutex_ != nullptr) ::CloseHandle(mutex_);
}

OsResult DirectoryLock::Acquire(int seconds) {
  if (held_) return OsResult::Ok;
  if (mutex_ == nullptr) {
    std::wstring id = DirectoryIdentityName(directory_);
    if (id.empty()) return OsResult::PathNotFound;
    // Global: a run in another session of the same machine counts too.
    mutex_ = ::CreateMutexW(nullptr, FALSE, (L"Global\\zel-hisc-run-" + id).c_str());
    if (mutex_ == nullptr) mutex_ = ::CreateMutexW(nullptr, FALSE, (L"zel-hisc-run-" + id).c_str());
    if (mutex_ == nullptr) return LastError();
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    DWORD r = ::WaitForSingleObject(mutex_, 20);
    // An abandoned lock: its holder ended without letting go, as a process
    // that dies lets go of a flock.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      held_ = true;
      return OsResult::Ok;
    }
    if (r != WAIT_TIMEOUT) return LastError();
    if (PendingInterruption() != 0) return OsResult::Interrupted;
    if (std::chrono::steady_clock::now() >= give_up) return OsResult::SharingViolation;
  }
}

void DirectoryLock::Release() {
  if (!held_) return;
  ::ReleaseMutex(mutex_);
  held_ = false;
}

void StartProcess(const char*) {
  // A closed standard handle is opened on the null device, so no file of
  // the run takes its place.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
  }
  // The C runtime's text mode would make every LF a CR LF, and the CR LF
  // the tool writes a CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::vector<std::string> CommandArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    std::wstring word = words[i];
    int n = ::WideCharToMultiByte(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), utf8.data(), n,
                          nullptr, nullptr);
    arguments.push_back(utf8);
  }
  ::LocalFree(words);
  return arguments;
}

std::unique_ptr<FileSystem> NewFileSystem(const std::string& root_directory) {
  return std::make_unique<WindowsFileSystem>(root_directory);
}

std::unique_ptr<Interpreter> NewInterpreter() { return std::make_unique<WindowsInterpreter>(); }

std::unique_ptr<Terminal> NewTerminal() { return std::make_unique<WindowsTerminal>(); }

std::unique_ptr<Observer> NewObserver() { return NewWindowsObserver(); }

}  // namespace zh
