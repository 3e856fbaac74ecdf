// The Windows process: its start (standard handles, binary output, the
// console's events as interruptions), its arguments from the UTF-16 command
// line, and the programs the interpreter starts.

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/windows_platform.h"

// After windows.h, which it needs.
#include <shellapi.h>

#include "base/ascii.h"
#include "base/interruption.h"

namespace zh {

namespace {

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

// What the system allocated for the environment block and the words of
// the command line, given back when the copy is made.
struct FreeEnvironment {
  void operator()(wchar_t* block) const { ::FreeEnvironmentStringsW(block); }
};
struct FreeLocal {
  void operator()(wchar_t** words) const { ::LocalFree(words); }
};

class WindowsInterpreter final : public Interpreter {
 public:
  // Names as DOS kept them, in upper case ("ComSpec" is COMSPEC); the
  // system's hidden per-drive entries ("=C:=C:\") are left out.
  std::vector<std::string> Environment() override {
    std::vector<std::string> entries;
    std::unique_ptr<wchar_t, FreeEnvironment> block(::GetEnvironmentStringsW());
    if (!block) return entries;
    for (const wchar_t* e = block.get(); *e != L'\0'; e += std::wcslen(e) + 1) {
      if (*e == L'=') continue;
      std::string entry = Cp437FromWide(e);
      std::size_t equals = entry.find('=');
      entries.push_back(UpperCaseAscii(entry.substr(0, equals)) +
                        (equals == std::string::npos ? "" : entry.substr(equals)));
    }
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
    UniqueHandle thread(process.hThread), child(process.hProcess);
    // Ctrl-C reaches the program by itself, through the console; any other
    // interruption ends it, so that the run does not wait on.
    bool passed_on = false;
    while (::WaitForSingleObject(child.get(), 50) == WAIT_TIMEOUT) {
      if (PendingInterruption() != 0 && !passed_on) {
        ::TerminateProcess(child.get(), 1);
        passed_on = true;
      }
    }
    return OsResult::Ok;
  }

  // cmd by the name of its file, with or without the folder and ".exe".
  bool IsSystemInterpreter(const std::string& program) override {
    std::string name = program;
    while (!name.empty() && (name.back() == '"' || name.back() == ' ')) name.pop_back();
    std::size_t cut = name.find_last_of("\\/:\"");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    name = UpperCaseAscii(name);
    return name == "CMD" || name == "CMD.EXE";
  }
};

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

}  // namespace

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
  std::unique_ptr<wchar_t*, FreeLocal> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) {
    std::wstring word = words.get()[i];
    int n = ::WideCharToMultiByte(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, word.data(), static_cast<int>(word.size()), utf8.data(), n,
                          nullptr, nullptr);
    arguments.push_back(utf8);
  }
  return arguments;
}

// Sockets are not counted against a limit of descriptors there.
std::size_t RaiseDescriptorLimit(std::size_t wanted) { return wanted; }

// Through the C runtime, which enters the folder with SetCurrentDirectoryW
// and keeps the drive's current directory, and whose words for a refusal
// the tool has always given.
OsResult ChangeDirectory(const std::string& utf8_path, std::string& reason) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8_path.data(), static_cast<int>(utf8_path.size()),
                                nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8_path.data(), static_cast<int>(utf8_path.size()),
                        wide.data(), n);
  if (::_wchdir(wide.c_str()) == 0) return OsResult::Ok;
  int e = errno;
  reason = std::strerror(e);
  return e == ENOENT ? OsResult::NotFound : e == EACCES ? OsResult::AccessDenied : OsResult::Other;
}

std::unique_ptr<Interpreter> NewInterpreter() { return std::make_unique<WindowsInterpreter>(); }

// Console events are no signals of a thread: nothing to keep from it.
bool StartDetachedThread(std::function<void()> body) {
  std::unique_ptr<std::function<void()>> held(new (std::nothrow)
                                                  std::function<void()>(std::move(body)));
  if (!held) return false;
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
        (*run)();
        return 0;
      },
      held.get(), 0, nullptr);
  if (thread == nullptr) return false;
  held.release();  // the thread's own now
  ::CloseHandle(thread);
  return true;
}

}  // namespace zh
