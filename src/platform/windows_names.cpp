// Names between the tool's code page 437 bytes and the system's UTF-16:
// the conversions, the short (8.3) names of those code page 437 cannot
// spell, full names for the system, and the final path of an open handle.

#include "platform/windows_names.h"

#include <map>
#include <string>

#include "base/cp437.h"
#include "platform/windows_platform.h"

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

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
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
  UniqueFind find(::FindFirstFileW((wide.substr(0, cut + 1) + stem + L".*").c_str(), &data));
  if (!find) return wide;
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
  } while (::FindNextFileW(find.get(), &data));
  find.reset();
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

}  // namespace zh
