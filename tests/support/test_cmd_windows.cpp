// Stands in for cmd.exe as COMSPEC in the Windows runs, named as it is:
// for "/C dir PATTERN/s/b > FILE" (switches glued or spaced) it writes the
// listing as cmd writes it, every match below the current directory, files
// and folders, by its long full name in the code page ZH_CODE_PAGE names
// (else the console's), a letter that code page lacks as its best fit or
// "?". It notes that it ran in CMD.RAN.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string InCodePage(const std::wstring& wide, UINT code_page) {
  int n = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                        nullptr, nullptr);
  return bytes;
}

// The matches in folder, then those below each of its folders.
void List(const std::wstring& folder, const std::wstring& pattern, UINT code_page,
          std::ofstream& out) {
  WIN32_FIND_DATAW data;
  const DWORD hidden = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L".." || (data.dwFileAttributes & hidden) != 0) continue;
      out << InCodePage(folder + L"\\" + name, code_page) << "\r\n";
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      continue;
    List(folder + L"\\" + name, pattern, code_page, out);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::ofstream("CMD.RAN") << "ran\r\n";
  if (argc < 3 || std::wstring(argv[1]) != L"/C") return 1;
  std::wstring command = argv[2];
  std::size_t gt = command.find(L'>');
  if (command.compare(0, 4, L"dir ") != 0 || gt == std::wstring::npos) return 1;
  std::wstring pattern = command.substr(4, command.find_first_of(L" /", 4) - 4);
  std::wstring output = command.substr(command.find_first_not_of(L' ', gt + 1));
  const char* page = std::getenv("ZH_CODE_PAGE");
  UINT code_page = page != nullptr ? static_cast<UINT>(std::atoi(page)) : ::GetConsoleOutputCP();
  if (code_page == 0) code_page = ::GetOEMCP();
  wchar_t here[MAX_PATH];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH, here);
  std::wstring folder(here, n);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  std::ofstream out(std::filesystem::path(output), std::ios::binary);
  List(folder, pattern, code_page, out);
  return 0;
}
