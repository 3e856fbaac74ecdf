// Folders read beside the run's thread: each opened by its path below a
// directory held by the reader, read and closed again on the thread that
// asks, with the calls the walk's own reading makes.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_entries.h"
#include "platform/posix_file_system.h"
#include "platform/posix_platform.h"
#include "platform/posix_signals_blocked.h"
#include "platform/posix_system.h"

namespace zh {

namespace {

// Descriptors a run keeps for itself besides the reading threads: the
// walk's open folders, the listing, the lock and the standard handles.
constexpr std::size_t kRunsOwnDescriptors = 32;
// A reading thread's stack: its calls are few and shallow, and a thread
// with the system's default (8 MiB) would take the run's address space
// under a limit on it (ulimit -v).
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::size_t kBufferBytes = 32 * 1024;
// The memory a reading thread may take: its stack and an arena.
constexpr rlim_t kThreadMemory = kStackBytes + (rlim_t{64} << 20);

// What a thread reads with, kept from one folder to the next: the path to
// open and the buffer of entries. Owned by the reader, not by the thread:
// the C library ends the process when it finds no memory to register a
// thread_local's destructor.
struct Scratch {
  std::string sub;
  std::vector<char> buffer;
};

// A thread started, with what it runs and reads with.
struct Thread {
  std::function<void()> body;
  Scratch scratch;
  pthread_t id;
  Thread* next;  // the one started before it
};

// The scratch of the reading thread that runs here; none on the run's own.
thread_local Scratch* thread_scratch = nullptr;

class PosixDirectoryReader final : public DirectoryReader {
 public:
  explicit PosixDirectoryReader(UniqueFd dir) : dir_(std::move(dir)) {}
  ~PosixDirectoryReader() override { Join(); }

  std::size_t Threads(std::size_t limit) override {
    std::size_t processors = 1;
#if ZH_LINUX
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
#else
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) processors = static_cast<std::size_t>(online);
#endif
    // One processor has no room for a second thread.
    if (processors < 2) return 0;
    std::size_t threads = std::min(processors, limit);
    // Each thread holds one descriptor at a time; the run keeps what it
    // would hold without them, and the threads take half of the rest at
    // most, so that a walk short of descriptors is the walk's own.
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      std::size_t spare = files.rlim_cur > kRunsOwnDescriptors
                              ? static_cast<std::size_t>(files.rlim_cur) - kRunsOwnDescriptors
                              : 0;
      threads = std::min(threads, spare / 2);
    }
    // Under a limit on memory (ulimit -v, -d) the same: each thread may
    // take its stack and an arena of the C library's for its allocations
    // (64 MiB of addresses on glibc, else a page for each), and the threads
    // take half of the limit at most, so that a walk short of memory is the
    // walk's own. Under 128 MiB it walks alone.
    for (auto resource : {RLIMIT_AS, RLIMIT_DATA}) {
      struct rlimit memory;
      if (::getrlimit(resource, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY)
        threads = std::min<std::size_t>(threads, memory.rlim_cur / 2 / kThreadMemory);
    }
    return threads;
  }

  bool Start(std::function<void()> body) override {
    // Nothing here throws: a thread that finds no memory, like one the
    // system does not give, is one fewer.
    std::unique_ptr<Thread> thread(new (std::nothrow) Thread{std::move(body), {}, {}, threads_});
    if (!thread) return false;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setstacksize(&attributes, kStackBytes);
    int made;
    {
      // None of the run's signals for the new thread; the run's thread
      // gets its mask back at once.
      SignalsBlocked blocked;
      made = ::pthread_create(&thread->id, &attributes, &Run, thread.get());
    }
    ::pthread_attr_destroy(&attributes);
    if (made != 0) return false;
    threads_ = thread.release();  // kept until joined
    return true;
  }

  void Join() override {
    while (threads_ != nullptr) {
      std::unique_ptr<Thread> thread(threads_);
      threads_ = thread->next;
      ::pthread_join(thread->id, nullptr);
    }
  }

  OsResult Read(const std::string& path, std::uint64_t listed_inode, std::uint64_t listed_device,
                Receiver& receiver, std::uint64_t& device, std::uint64_t& inode) override {
    Scratch& scratch = thread_scratch != nullptr ? *thread_scratch : own_;
    if (scratch.buffer.empty()) scratch.buffer.resize(kBufferBytes);
    std::string& sub = scratch.sub;
    std::vector<char>& buffer = scratch.buffer;
    // As OpenSubdirectory: "path/." refuses a folder that cannot be entered.
    sub.assign(path).append("/.");
    UniqueFd fd(::openat(dir_.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return FromErrno(errno);
    std::uint64_t dot = 0;
    int failed = ForEachDirectoryEntry(
        fd.get(), buffer, [&](const char* name, unsigned char type, std::uint64_t listed) {
          if (name[0] == '.' && (name[1] == '\0' || std::strcmp(name, "..") == 0)) {
            if (name[1] == '\0') dot = listed;
            return;
          }
          bool link = false;
          EntryKind kind = EntryKindAt(fd.get(), name, type, link);
          receiver.Take(name, kind, link, type == DT_DIR ? listed : 0);
        },
        [&] {
          // On its parent's file system, by the inode of its ".".
#if ZH_LINUX
          return dot != 0 && dot == listed_inode &&
                 FillsEntryBuffer(FileSystemType(fd.get(), listed_device));
#else
          return false;
#endif
        });
    if (failed != 0) return FromErrno(failed);
    if (dot != 0 && dot == listed_inode) {
      // Listed by the inode of its "."; no mount point: its parent's device.
      device = listed_device;
      inode = dot;
      return OsResult::Ok;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return FromErrno(errno);
    device = st.st_dev;
    inode = st.st_ino;
    return OsResult::Ok;
  }

 private:
  // A thread's start: the body it was given, its scratch its own.
  static void* Run(void* started) {
    Thread* thread = static_cast<Thread*>(started);
    thread_scratch = &thread->scratch;
    thread->body();
    return nullptr;
  }

  UniqueFd dir_;
  Thread* threads_ = nullptr;  // the last started, which leads to the others
  Scratch own_;                // for the reads on the run's own thread
};

}  // namespace

std::unique_ptr<DirectoryReader> PosixFileSystem::ReaderBelow(Handle dir) {
  Unlook();
  const Dir* d = DirOf(dir);
  if (d == nullptr) return nullptr;
  UniqueFd copy(::fcntl(d->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_unique<PosixDirectoryReader>(std::move(copy));
}

}  // namespace zh
