// RunTool on Windows: the built tool started with CreateProcessW in the
// directory, standard input from NUL, standard output and error to files,
// and only the test's environment (so no COMSPEC unless the test gives one).
// The options that need POSIX (limits, another user, a wrapper) are not
// taken here; a time-out and a call while the tool runs are.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_tool.h"

namespace zh::test {

namespace {

std::wstring Wide(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The file of a UTF-8 path, which the narrow calls would take in the ANSI
// code page.
std::string ReadUtf8(const std::string& utf8) {
  std::ifstream in(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())),
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file, removed once read.
std::string Slurp(const std::string& utf8) {
  std::string bytes = ReadUtf8(utf8);
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), ec);
  return bytes;
}

}  // namespace

std::string WindowsPath(const std::string& path) {
  // The build knows its files by their Unix paths; wine shows "/" as Z:.
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

ToolRun RunTool(const std::string& directory, const std::vector<std::string>& environment) {
  ToolOptions options;
  options.environment = environment;
  return RunTool(directory, options);
}

ToolRun RunTool(const std::string& directory, const ToolOptions& options) {
  std::string out_path = directory + ".stdout";
  std::string err_path = directory + ".stderr";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::string& path, bool write) {
    return ::CreateFileW(Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open("NUL", false);
  HANDLE out = open(out_path, true);
  HANDLE err = open(err_path, true);

  // The environment block: the test's entries and what a program needs to
  // start, sorted as Windows keeps it.
  std::vector<std::string> env = options.environment;
  for (const char* keep : {"SystemRoot", "SystemDrive", "TEMP", "TMP", "WINEPREFIX"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  std::wstring block;
  for (const std::string& e : env) block += Wide(e) + L'\0';
  block += L'\0';

  std::string tool = WindowsPath(TOOL_PATH);
  std::wstring line = L"\"" + Wide(tool) + L"\"";
  for (const std::string& a : options.arguments) line += L" \"" + Wide(a) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  ToolRun run;
  if (::CreateProcessW(Wide(tool).c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), Wide(directory).c_str(), &startup,
                       &process)) {
    if (options.while_running) {
      options.while_running([&] { return ReadUtf8(out_path); });
      if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    }
    DWORD limit = options.timeout_seconds > 0 ? options.timeout_seconds * 1000u : INFINITE;
    if (::WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.hProcess, static_cast<UINT>(-1));
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    run.status = static_cast<int>(status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  for (HANDLE h : {in, out, err}) ::CloseHandle(h);
  run.output = Slurp(out_path);
  run.error = Slurp(err_path);
  return run;
}

}  // namespace zh::test
