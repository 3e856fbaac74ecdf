#ifndef SRC_SERVICES_BUILTIN_INTERPRETER_H_
#define SRC_SERVICES_BUILTIN_INTERPRETER_H_

#include <functional>

#include "platform/platform.h"
#include "services/failure.h"
#include "services/text.h"

namespace zh {

// Stands in for the DOS command interpreter where there is none. It knows
// one command, `dir PATTERN /s /b > FILE`: every file below the root whose
// name matches PATTERN, one "C:\..." path per line ended by CR LF, written
// to FILE. Each directory lists its files, then its subdirectories, each
// group in ascending order of the upper-cased name; hidden entries, names
// that a DOS name cannot hold, and files whose path or line would be too long
// to be opened or read back are passed over; a directory is entered once,
// and only when it can be entered (one refused, or gone, is passed over).
// Any depth is walked with a few directories open.
// Returns what the interpreter shows on the console ("" when all went well).
// A walk that runs out of descriptors (with none left that it could close)
// or of memory, or meets a folder the system answers otherwise (an I/O
// error), leaves no listing and raises 67, 7 or 57: the tree it saw would
// be partial.
Text RunBuiltInCommand(FileSystem& fs, const Text& command, Site where = Site::Here());

// Whether command is the one command RunBuiltInCommand knows.
bool IsBuiltInCommand(const Text& command);

// The listing that `dir PATTERN /s /b` writes, by the same rules, handed
// line by line (without line ends) to each_line instead: no file is written.
// Raises 67, 7 or 57 as RunBuiltInCommand does, after the lines seen so far.
void ListMatchingFiles(FileSystem& fs, const Text& pattern,
                       const std::function<void(const Text&)>& each_line,
                       Site where = Site::Here());

}  // namespace zh

#endif  // SRC_SERVICES_BUILTIN_INTERPRETER_H_
