#ifndef SRC_PLATFORM_POSIX_H_
#define SRC_PLATFORM_POSIX_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace zh {

// The POSIX implementations of the seam; the system-neutral factories of
// platform.h give these.
//
// The file system of a virtual drive C: rooted at root_directory. Names are
// resolved component by component without regard to ASCII letter case (the
// exact spelling first, then other spellings in ascending byte order); a new
// file is named in upper case. A file without any write bit is read-only for
// every user, as the DOS attribute would make it.
//
// Files are written, created and deleted only beneath the root. Openat2
// leaves that to the kernel (openat2 with RESOLVE_BENEATH) and walks the
// path one name at a time, with the same outcome, where the kernel lacks
// openat2 or refuses it; Walk always walks, so tests can check the walk.
enum class Confinement { Openat2, Walk };
std::unique_ptr<FileSystem> NewPosixFileSystem(const std::string& root_directory,
                                               Confinement confinement = Confinement::Openat2);

// Starts programs with posix_spawnp and waits for them.
std::unique_ptr<Interpreter> NewPosixInterpreter();

// The standard handles and the controlling terminal. While the run lasts,
// keys typed at the terminal are not echoed; the terminal is restored on
// every way out, a stop (Ctrl-Z) included, and set again on "fg".
std::unique_ptr<Terminal> NewPosixTerminal();

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_H_
