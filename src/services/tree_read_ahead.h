#ifndef SRC_SERVICES_TREE_READ_AHEAD_H_
#define SRC_SERVICES_TREE_READ_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/platform.h"
#include "services/dir_entries.h"
#include "services/dos_name.h"

namespace zh {

// The listing's order: by the names upper-cased, then by the names, each
// compared byte by byte as unsigned, as CompareText compares.
bool ListedBefore(std::string_view a, std::string_view b);

// Whether the listing keeps an entry: a file whose name the pattern
// matches, or a subdirectory, and neither hidden nor a name DOS could not
// hold.
inline bool KeptEntry(const Wildcard& pattern, std::string_view name, EntryKind kind) {
  if (kind == EntryKind::File ? !pattern.Matches(name) : kind != EntryKind::Directory)
    return false;
  return !name.empty() && name[0] != '.' && IsDosEntryName(name);
}

// A folder the walk is to enter, read ahead of it by another thread.
struct AheadFolder {
  enum class State : std::uint8_t { Unread, Reading, Read, Failed };
  // Known when it is queued.
  std::string path;                 // below the walk's root, "/" between names
  std::size_t prefix_length = 0;    // of its lines' "C:\...\" before the name
  std::uint64_t listed_inode = 0;   // as the folder above lists it; 0 unknown
  std::uint64_t listed_device = 0;  // of the folder above
  std::vector<std::uint32_t> order;  // its place in the walk's order
  // Unread to Reading by whichever thread takes it first; Read or Failed
  // once what follows is set.
  std::atomic<State> state{State::Unread};
  std::atomic<bool> cancelled{false};  // the walk passes it over
  std::atomic<bool> counted{false};    // read by a thread, in the window until taken
  // Once Read: the files the listing shows and the subdirectories, each in
  // the listing's order, its identity, and for each subdirectory the folder
  // to read ahead, or none (a symbolic link, one too deep for a line);
  // children is empty when there is none at all, and else set under the
  // read-ahead's lock. A folder read by the read-ahead (lazy) makes its
  // children one at a time, in order, under the lock: the first made of
  // them, and for each subdirectory its inode as listed.
  DirEntries files;
  DirEntries subdirectories;
  std::uint64_t device = 0, inode = 0;
  std::vector<std::shared_ptr<AheadFolder>> children;
  // Made under the lock, and set after the child; the walk takes a child
  // made without the lock, since no thread touches it again.
  bool lazy = false;
  std::atomic<std::size_t> made{0};
  std::vector<std::uint64_t> inodes;
};

// Threads that read the folders the walk enters next, in the walk's order
// and a bounded number ahead of it, with the reader of the seam. The walk
// stays the judge of what it enters: it takes a folder's entries from
// here, or reads the folder itself when reading ahead failed.
//
// The lock guards the queue of folders to read and the threads' own
// bookkeeping; a folder's entries are published by its state (written
// before it turns Read, read after it is seen so), its children set
// under the lock.
class ReadAhead {
 public:
  // The longest line tells which subdirectories the walk would open.
  ReadAhead(std::unique_ptr<DirectoryReader> reader, std::size_t threads, std::size_t window,
            const Wildcard& pattern, std::size_t longest_line);
  ~ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether any thread started.
  bool Running() const { return started_ != 0; }

  // A folder to read ahead below one the walk read itself.
  std::shared_ptr<AheadFolder> Below(const std::string& parent_path,
                                     std::size_t parent_prefix_length, std::string_view name);
  // Queues folders the walk enters before every folder queued so far, in
  // the order given; none stands for a subdirectory not to read ahead.
  void Queue(const std::vector<std::shared_ptr<AheadFolder>>& folders) EXCLUDES(lock_);

  // Waits until the folder is read, reading it on the calling thread when
  // no thread has taken it yet; false when it could not be read (the walk
  // then reads it itself, and meets what the system answers it).
  bool Take(const std::shared_ptr<AheadFolder>& folder) EXCLUDES(lock_, awaiting_);
  // The folder and what was queued below it are passed over.
  void Cancel(AheadFolder& folder) EXCLUDES(lock_);
  // Of a folder the walk entered: the folder to read ahead for the
  // subdirectory at index, which the walk takes, or none.
  std::shared_ptr<AheadFolder> Child(AheadFolder& folder, std::size_t index) EXCLUDES(lock_);
  // Of a folder the walk leaves: its subdirectories from index on are
  // passed over.
  void CancelFrom(AheadFolder& folder, std::size_t index) EXCLUDES(lock_);

 private:
  // A folder to read, or the next subfolders of a folder read (from next
  // on).
  struct Queued {
    static constexpr std::uint32_t kFolder = UINT32_MAX;
    std::shared_ptr<AheadFolder> folder;
    std::uint32_t next = kFolder;
  };
  struct Later {
    bool operator()(const Queued& a, const Queued& b) const;
  };
  using Folders = std::vector<std::shared_ptr<AheadFolder>>;
  // What reading a folder gave.
  struct Outcome {
    bool read = false;
    DirEntries files, subdirectories;
    std::vector<std::uint64_t> inodes;  // of the subdirectories
    std::uint64_t device = 0, inode = 0;
  };
  // A thread's body. What it throws (no memory) ends the thread, and the
  // folder it was reading is left to the walk.
  void Work() EXCLUDES(lock_);
  // Reads folder after folder until the read-ahead stops; reading is the
  // one being read.
  void ReadFolders(std::shared_ptr<AheadFolder>& reading) EXCLUDES(lock_);
  // Waits for folders to read and room ahead, and takes a few; false once
  // the read-ahead stops.
  bool TakeSome(Folders& taken) EXCLUDES(lock_);
  // Puts back what was taken from the index on.
  void PutBack(Folders& taken, std::size_t from) EXCLUDES(lock_);
  // A folder a thread was reading when it threw: failed, so the walk reads
  // it itself, and what it queued below it passed over.
  void Abandon(AheadFolder& folder) EXCLUDES(lock_);
  // Reads the folder, without the lock.
  Outcome ReadFolder(const AheadFolder& folder);
  // Records the outcome and queues the subdirectories, telling whether it
  // queued any; takes the lock only for a folder with subdirectories to
  // queue, or to wake the walk. A thread that records takes one of those
  // queued itself; the walk takes none.
  bool Record(const std::shared_ptr<AheadFolder>& folder, Outcome& outcome, bool by_thread)
      EXCLUDES(lock_);
  void CancelLocked(AheadFolder& folder) REQUIRES(lock_);
  // Makes the folder to read ahead for the subdirectory at index, when it
  // is one to read ahead.
  void MakeChild(AheadFolder& folder, std::size_t index) REQUIRES(lock_);
  // The next subfolder to read of a queued folder's, made; none when none
  // is left. The rest are queued again.
  std::shared_ptr<AheadFolder> NextChild(const Queued& queued) REQUIRES(lock_);
  // Wakes the walk when it waits for the folder, which is read or failed.
  void WakeIfAwaited(const AheadFolder& folder) EXCLUDES(awaiting_);
  // One counted folder fewer in the window; true when half of it is free
  // again, and the threads waiting for room are to be woken.
  bool Leaves();
  // Stops the threads and joins them.
  void Stop() EXCLUDES(lock_);

  static constexpr std::size_t kBatch = 4;
  std::unique_ptr<DirectoryReader> reader_;
  const std::size_t window_;
  const std::size_t threads_wanted_;
  const Wildcard& pattern_;
  const std::size_t longest_line_;
  Mutex lock_;
  std::condition_variable work_;  // a folder to read, room ahead, or the end
  std::priority_queue<Queued, std::vector<Queued>, Later> unread_ GUARDED_BY(lock_);
  // Folders read or being read by threads and not yet taken.
  std::atomic<std::size_t> ahead_{0};
  std::size_t idle_ GUARDED_BY(lock_) = 0;  // threads waiting for a folder or for room
  // The first place of the next batch queued.
  std::uint32_t batch_ GUARDED_BY(lock_) = UINT32_MAX;
  // The folder the walk waits for, and the wait, apart from lock_, which
  // the threads take for every few folders.
  Mutex awaiting_;
  std::condition_variable read_;
  std::atomic<const AheadFolder*> awaited_{nullptr};
  bool stop_ GUARDED_BY(lock_) = false;
  std::size_t started_ = 0;  // threads, set by the constructor alone
  // Last, so that it goes first, also when the constructor throws: the
  // threads are stopped and joined while all they use is still there.
  struct Stopper {
    ReadAhead& ahead;
    ~Stopper() { ahead.Stop(); }
  } stopper_{*this};
};

}  // namespace zh

#endif  // SRC_SERVICES_TREE_READ_AHEAD_H_
