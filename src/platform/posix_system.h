#ifndef SRC_PLATFORM_POSIX_SYSTEM_H_
#define SRC_PLATFORM_POSIX_SYSTEM_H_

// What the system offers beyond POSIX, decided when the tool is built.
// ZH_LINUX is 1 where Linux's own calls (getdents64, openat2, /proc/self,
// inotify, abstract sockets) are used; the portable path stands in for
// them elsewhere. ZH_PORTABLE_POSIX builds the portable path on Linux too,
// so that the code a macOS or BSD build compiles is the code that is tested.
#if defined(__linux__) && !defined(ZH_PORTABLE_POSIX)
#define ZH_LINUX 1
#else
#define ZH_LINUX 0
#endif

// Opens a directory only to name it (for *at calls): O_PATH on Linux, which
// needs no read permission; a plain read-only open elsewhere.
#if ZH_LINUX
#define ZH_O_PATH O_PATH
#else
#define ZH_O_PATH O_RDONLY
#endif

#endif  // SRC_PLATFORM_POSIX_SYSTEM_H_
