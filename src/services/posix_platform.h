#ifndef SRC_SERVICES_POSIX_PLATFORM_H_
#define SRC_SERVICES_POSIX_PLATFORM_H_

#include <memory>
#include <string>

#include "services/platform.h"

namespace zh {

// The file system of a virtual drive C: rooted at root_directory. Names are
// resolved component by component without regard to ASCII letter case (the
// exact spelling first, then other spellings in ascending byte order); a new
// file is named in upper case. A file without any write bit is read-only for
// every user, as the DOS attribute would make it.
std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root_directory);

// Starts programs with posix_spawnp and waits for them.
std::unique_ptr<Interpreter> NewPosixInterpreter();

// The standard handles and the controlling terminal. Restores the terminal
// on every way out, signals included.
std::unique_ptr<Terminal> NewPosixTerminal();

}  // namespace zh

#endif  // SRC_SERVICES_POSIX_PLATFORM_H_
