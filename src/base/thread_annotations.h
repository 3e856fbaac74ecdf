#ifndef SRC_BASE_THREAD_ANNOTATIONS_H_
#define SRC_BASE_THREAD_ANNOTATIONS_H_

#include <condition_variable>
#include <mutex>

// Which lock guards what, said to Clang's thread-safety analysis
// (-Wthread-safety): data GUARDED_BY a mutex is touched only with it held,
// a function that REQUIRES one is called only with it held. Other
// compilers see nothing.
#if defined(__clang__)
#define ZH_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZH_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZH_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZH_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZH_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZH_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZH_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZH_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZH_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZH_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZH_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zh {

// std::mutex as a capability the analysis knows (libstdc++'s has no
// annotations), with the waits of a condition variable on it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

  // Waits until woken (or woken spuriously: call it in a loop on the
  // condition); the mutex is held again when it returns.
  void Wait(std::condition_variable& woken) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    woken.wait(held);
    held.release();
  }

 private:
  std::mutex mutex_;
};

// Holds the mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace zh

#endif  // SRC_BASE_THREAD_ANNOTATIONS_H_
