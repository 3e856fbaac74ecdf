#ifndef SRC_PLATFORM_POSIX_BENEATH_H_
#define SRC_PLATFORM_POSIX_BENEATH_H_

#include <string>

// Part of the POSIX platform: included by posix_*.cpp files only.

namespace zh {

// Opens path, relative to the open directory dir with "/" between names, as
// openat(dir, path, flags, mode) would, resolving it beneath dir the way
// openat2's RESOLVE_BENEATH does, for kernels that lack it or refuse it. The
// path is walked one name at a time without following links; a symbolic
// link is read and its target walked in its place, at most 40 of them. An
// absolute path or link, or ".." above dir, gives -1 with errno EXDEV; a
// link loop gives ELOOP. Other failures set errno as openat does.
int WalkBeneath(int dir, const std::string& path, int flags, unsigned mode);

}  // namespace zh

#endif  // SRC_PLATFORM_POSIX_BENEATH_H_
