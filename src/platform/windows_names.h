#ifndef SRC_PLATFORM_WINDOWS_NAMES_H_
#define SRC_PLATFORM_WINDOWS_NAMES_H_

// Part of the Windows platform: included by windows*.cpp files only. The
// conversions themselves, WideFromCp437 and Cp437FromWide, are in
// windows_platform.h.

#include <windows.h>

#include <string>

namespace zh {

// The code page 437 bytes of a system name; false when code page 437
// cannot spell it.
bool SpeltInCp437(const std::wstring& name, std::string& bytes);

// The DOS name of an entry of folder: its own, or else its short name;
// false when it has neither.
bool DosEntryName(const std::wstring& folder, const std::wstring& name, std::string& bytes);

// A full path, each name in it as DosEntryName spells it.
bool DosPath(const std::wstring& path, std::string& bytes);

// A full name of the tool's as the system takes it, the virtual drive's
// "C:" (where virtual_root is not empty) as that directory.
std::wstring SystemName(const std::string& name, const std::wstring& virtual_root);

// A name that misses, spelt with the stem of a sibling's short name, as
// the name of that sibling's long stem with the extension asked.
std::wstring BySiblingsLongName(const std::wstring& wide);

// The final path of an open handle, every link resolved, in the plain form.
bool FinalPath(HANDLE handle, std::wstring& path);

// Whether path is root or lies beneath it.
bool Beneath(const std::wstring& path, const std::wstring& root);

// The full name with its last name in upper case, as a new file is named.
std::wstring UpperCaseName(std::wstring full);

// The folder a full name is in; a drive's root is its own.
std::wstring ParentOf(const std::wstring& name);

}  // namespace zh

#endif  // SRC_PLATFORM_WINDOWS_NAMES_H_
