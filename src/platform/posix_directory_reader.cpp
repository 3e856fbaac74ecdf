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
    return threads;
  }

  bool Start(std::function<void()> body) override {
    // Room first: a thread once started is always kept, to be joined.
    threads_.reserve(threads_.size() + 1);
    auto run = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    {
      // None of the run's signals for the new thread; the run's thread
      // gets its mask back at once.
      SignalsBlocked blocked;
      if (::pthread_create(&thread, nullptr, &Run, run.get()) != 0) return false;
    }
    run.release();  // the thread's own now
    threads_.push_back(thread);
    return true;
  }

  void Join() override {
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    threads_.clear();
  }

  OsResult Read(const std::string& path, std::uint64_t listed_inode, std::uint64_t listed_device,
                Receiver& receiver, std::uint64_t& device, std::uint64_t& inode) override {
    thread_local std::string sub;
    thread_local std::vector<char> buffer(32 * 1024);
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
  // A thread's start: the body it was given, which it owns.
  static void* Run(void* body) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
  }

  UniqueFd dir_;
  std::vector<pthread_t> threads_;
};

}  // namespace

std::unique_ptr<DirectoryReader> PosixFileSystem::ReaderBelow(Handle dir) {
  const Dir* d = DirOf(dir);
  if (d == nullptr) return nullptr;
  UniqueFd copy(::fcntl(d->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  return std::make_unique<PosixDirectoryReader>(std::move(copy));
}

}  // namespace zh
