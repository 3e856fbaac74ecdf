#include "services/tree_read_ahead.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/ascii.h"
#include "base/entry_point.h"

namespace zh {

bool ListedBefore(std::string_view a, std::string_view b) {
  int c = CompareIgnoringCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

ReadAhead::ReadAhead(std::unique_ptr<DirectoryReader> reader, std::size_t threads,
                     std::size_t window, const Wildcard& pattern, std::size_t longest_line)
    : reader_(std::move(reader)),
      window_(std::max<std::size_t>(window, 1)),
      threads_wanted_(std::max<std::size_t>(threads, 1)),
      pattern_(pattern),
      longest_line_(longest_line) {
  // A thread the system does not give is one fewer, and the last asked
  // for; with none the walk reads every folder itself.
  while (started_ < threads && reader_->Start([this] { Work(); })) ++started_;
}

void ReadAhead::Stop() {
  {
    MutexLock hold(lock_);
    stop_ = true;
  }
  work_.notify_all();
  reader_->Join();
}

std::shared_ptr<AheadFolder> ReadAhead::Below(const std::string& parent_path,
                                              std::size_t parent_prefix_length,
                                              std::string_view name) {
  // As the walk: below it there must be room for a backslash and a
  // one-letter name.
  if (parent_prefix_length + name.size() + 2 > longest_line_) return nullptr;
  auto folder = std::make_shared<AheadFolder>();
  folder->path.reserve(parent_path.size() + name.size() + 1);
  folder->path.assign(parent_path);
  if (!parent_path.empty()) folder->path += '/';
  folder->path += name;
  folder->prefix_length = parent_prefix_length + name.size() + 1;
  return folder;
}

void ReadAhead::Queue(const std::vector<std::shared_ptr<AheadFolder>>& folders) {
  {
    MutexLock hold(lock_);
    std::uint32_t batch = batch_--;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (!folders[i]) continue;
      folders[i]->order = {batch, static_cast<std::uint32_t>(i)};
      unread_.push(Queued{folders[i]});
    }
  }
  work_.notify_all();
}

void ReadAhead::Work() {
  std::shared_ptr<AheadFolder> reading;
  if (CatchAtEntry([&] { ReadFolders(reading); }) && reading) Abandon(*reading);
}

void ReadAhead::ReadFolders(std::shared_ptr<AheadFolder>& reading) {
  Folders taken;
  taken.reserve(kBatch);
  while (TakeSome(taken)) {
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const std::shared_ptr<AheadFolder>& folder = taken[i];
      auto unread = AheadFolder::State::Unread;
      if (folder->cancelled.load() ||
          !folder->state.compare_exchange_strong(unread, AheadFolder::State::Reading))
        continue;
      reading = folder;
      folder->counted.store(true);
      ++ahead_;
      Outcome outcome = ReadFolder(*folder);
      bool queued = Record(folder, outcome, true);
      reading.reset();
      // Its subdirectories come before the rest taken: those go back.
      if (queued && i + 1 < taken.size()) {
        PutBack(taken, i + 1);
        break;
      }
    }
  }
}

bool ReadAhead::TakeSome(Folders& taken) {
  taken.clear();
  MutexLock hold(lock_);
  while (!stop_) {
    // A few folders at once, the next in the walk's order, for fewer turns
    // at the lock; the walk may still take one of them before this thread
    // comes to it. As many as leave the others theirs.
    std::size_t batch = std::clamp<std::size_t>(unread_.size() / threads_wanted_, 1, kBatch);
    while (!unread_.empty() && taken.size() < batch && ahead_.load() + taken.size() < window_) {
      Queued top = unread_.top();
      unread_.pop();
      std::shared_ptr<AheadFolder> folder =
          top.next == Queued::kFolder ? std::move(top.folder) : NextChild(top);
      if (folder && !folder->cancelled.load() &&
          folder->state.load(std::memory_order_relaxed) == AheadFolder::State::Unread)
        taken.push_back(std::move(folder));
    }
    if (!taken.empty()) return true;
    // Woken when folders are queued, room is made or the read-ahead stops.
    ++idle_;
    lock_.Wait(work_);
    --idle_;
  }
  return false;
}

void ReadAhead::PutBack(Folders& taken, std::size_t from) {
  MutexLock hold(lock_);
  for (std::size_t woken = 0; from < taken.size(); ++from, ++woken) {
    unread_.push(Queued{std::move(taken[from])});
    if (woken < idle_) work_.notify_one();
  }
}

void ReadAhead::Abandon(AheadFolder& folder) {
  MutexLock hold(lock_);
  auto reading = AheadFolder::State::Reading;
  if (!folder.state.compare_exchange_strong(reading, AheadFolder::State::Failed)) return;
  CancelLocked(folder);
  WakeIfAwaited(folder);
}

void ReadAhead::WakeIfAwaited(const AheadFolder& folder) {
  // The walk sets awaited_ before it looks at the state, and this looks
  // at awaited_ after the state changed: one of the two sees the other.
  if (awaited_.load() != &folder) return;
  MutexLock hold(awaiting_);
  read_.notify_one();
}

ReadAhead::Outcome ReadAhead::ReadFolder(const AheadFolder& folder) {
  struct Collect final : DirectoryReader::Receiver {
    explicit Collect(const Wildcard& pattern) : pattern(pattern) {}
    void Take(std::string_view name, EntryKind kind, bool link, std::uint64_t inode) override {
      if (!KeptEntry(pattern, name, kind)) return;
      if (kind == EntryKind::File) {
        unkept = !files.Add(name, kind, link) || unkept;
      } else if (subdirectories.Add(name, kind, link)) {
        inodes.push_back(inode);
      } else {
        unkept = true;
      }
    }
    const Wildcard& pattern;
    DirEntries files, subdirectories;
    std::vector<std::uint64_t> inodes;
    bool unkept = false;
  };
  Outcome outcome;
  Collect collect(pattern_);
  outcome.read = reader_->Read(folder.path, folder.listed_inode, folder.listed_device, collect,
                               outcome.device, outcome.inode) == OsResult::Ok &&
                 !collect.unkept;
  if (!outcome.read) return outcome;
  outcome.files = std::move(collect.files);
  outcome.files.Sort(ListedBefore);
  // The subdirectories in the listing's order, each with its inode.
  const DirEntries& found = collect.subdirectories;
  std::vector<std::uint32_t> by(found.size());
  std::iota(by.begin(), by.end(), 0u);
  std::sort(by.begin(), by.end(), [&](std::uint32_t a, std::uint32_t b) {
    return ListedBefore(found.Name(found[a]), found.Name(found[b]));
  });
  outcome.inodes.reserve(by.size());
  for (std::uint32_t i : by) {
    const DirEntries::Entry& e = found[i];
    outcome.subdirectories.Add(found.Name(e), e.kind, e.link);
    outcome.inodes.push_back(collect.inodes[i]);
  }
  return outcome;
}

bool ReadAhead::Record(const std::shared_ptr<AheadFolder>& folder, Outcome& outcome,
                       bool by_thread) {
  std::size_t below = 0;
  if (outcome.read) {
    for (const DirEntries::Entry& e : outcome.subdirectories) below += e.link ? 0 : 1;
    folder->files = std::move(outcome.files);
    folder->subdirectories = std::move(outcome.subdirectories);
    folder->device = outcome.device;
    folder->inode = outcome.inode;
  }
  std::size_t queued = 0;
  if (below != 0) {
    MutexLock hold(lock_);
    // Its subfolders are made one at a time, as the threads come to them in
    // the queue or the walk enters them: a wide folder does not make them
    // all long before the walk is near.
    folder->inodes = std::move(outcome.inodes);
    folder->children.resize(folder->subdirectories.size());
    folder->lazy = true;
    if (!folder->cancelled.load()) {
      unread_.push(Queued{folder, 0});
      queued = below;
    }
    folder->state.store(outcome.read ? AheadFolder::State::Read : AheadFolder::State::Failed);
    std::size_t own = by_thread ? 1 : 0;
    for (std::size_t i = own; i < queued && i - own < idle_; ++i) work_.notify_one();
  } else {
    folder->state.store(outcome.read ? AheadFolder::State::Read : AheadFolder::State::Failed);
  }
  // One the walk will never take leaves the window at once. The walk, which
  // cancels, looks at the state after it sets cancelled; so one of the two
  // sees the other.
  if (folder->cancelled.load() && folder->counted.exchange(false) && Leaves()) {
    MutexLock hold(lock_);
    work_.notify_all();
  }
  WakeIfAwaited(*folder);
  return queued != 0;
}

bool ReadAhead::Leaves() { return ahead_.fetch_sub(1) - 1 == window_ / 2; }

bool ReadAhead::Take(const std::shared_ptr<AheadFolder>& folder) {
  auto unread = AheadFolder::State::Unread;
  if (folder->state.compare_exchange_strong(unread, AheadFolder::State::Reading)) {
    // No thread has come to it: the walk reads it now rather than wait.
    // What that throws (no memory) is the walk's, as its own reading's.
    Outcome outcome = ReadFolder(*folder);
    Record(folder, outcome, false);
  }
  // Asleep until the thread reading it records what it read: the walk
  // has nothing else to do, and looking again and again would take a
  // processor from the threads.
  if (folder->state.load() == AheadFolder::State::Reading) {
    MutexLock hold(awaiting_);
    awaited_.store(folder.get());
    while (folder->state.load() == AheadFolder::State::Reading) awaiting_.Wait(read_);
    awaited_.store(nullptr);
  }
  bool read = folder->state.load() == AheadFolder::State::Read;
  if (folder->counted.exchange(false) && Leaves()) {
    // Under the lock, so that a thread about to wait for room is woken.
    MutexLock hold(lock_);
    work_.notify_all();
  }
  return read;
}

void ReadAhead::Cancel(AheadFolder& folder) {
  MutexLock hold(lock_);
  CancelLocked(folder);
}

std::shared_ptr<AheadFolder> ReadAhead::Child(AheadFolder& folder, std::size_t index) {
  if (!folder.lazy)
    return index < folder.children.size() ? std::move(folder.children[index]) : nullptr;
  if (index >= folder.children.size()) return nullptr;
  if (index < folder.made.load()) return std::move(folder.children[index]);
  MutexLock hold(lock_);
  if (index >= folder.made.load()) {
    MakeChild(folder, index);
    folder.made.store(index + 1);
  }
  return std::move(folder.children[index]);
}

void ReadAhead::CancelFrom(AheadFolder& folder, std::size_t index) {
  // Its children are as many as its subdirectories from the moment it is
  // Read on: a folder left at its end needs no lock.
  if (index >= folder.children.size()) return;
  MutexLock hold(lock_);
  if (folder.lazy) folder.made.store(folder.children.size());
  for (std::size_t i = index; i < folder.children.size(); ++i) {
    if (folder.children[i]) CancelLocked(*folder.children[i]);
  }
}

void ReadAhead::MakeChild(AheadFolder& folder, std::size_t index) {
  const DirEntries::Entry& e = folder.subdirectories[index];
  if (e.link) return;
  std::shared_ptr<AheadFolder> child =
      Below(folder.path, folder.prefix_length, folder.subdirectories.Name(e));
  if (!child) return;
  child->listed_inode = folder.inodes[index];
  child->listed_device = folder.device;
  child->order.reserve(folder.order.size() + 1);
  child->order = folder.order;
  child->order.push_back(static_cast<std::uint32_t>(index));
  folder.children[index] = std::move(child);
}

std::shared_ptr<AheadFolder> ReadAhead::NextChild(const Queued& queued) {
  AheadFolder& folder = *queued.folder;
  if (folder.cancelled.load()) return nullptr;
  std::size_t i = std::max<std::size_t>(queued.next, folder.made.load());
  for (; i < folder.children.size(); ++i) {
    MakeChild(folder, i);
    if (folder.children[i]) break;
  }
  if (i >= folder.children.size()) {
    folder.made.store(folder.children.size());
    return nullptr;
  }
  // Taken before made tells the walk it may take it.
  std::shared_ptr<AheadFolder> child = folder.children[i];
  folder.made.store(i + 1);
  if (i + 1 < folder.children.size())
    unread_.push(Queued{queued.folder, static_cast<std::uint32_t>(i + 1)});
  return child;
}

bool ReadAhead::Later::operator()(const Queued& a, const Queued& b) const {
  // b before a, in the walk's order: a child's place is its folder's and
  // then its index.
  const std::vector<std::uint32_t>& x = b.folder->order;
  const std::vector<std::uint32_t>& y = a.folder->order;
  std::size_t nx = x.size() + (b.next != Queued::kFolder ? 1 : 0);
  std::size_t ny = y.size() + (a.next != Queued::kFolder ? 1 : 0);
  for (std::size_t i = 0; i < std::min(nx, ny); ++i) {
    std::uint32_t u = i < x.size() ? x[i] : b.next;
    std::uint32_t v = i < y.size() ? y[i] : a.next;
    if (u != v) return u < v;
  }
  return nx < ny;
}

void ReadAhead::CancelLocked(AheadFolder& folder) {
  folder.cancelled.store(true);
  if (folder.state.load() != AheadFolder::State::Reading && folder.counted.exchange(false) &&
      Leaves())
    work_.notify_all();
  for (const auto& child : folder.children) {
    if (child) CancelLocked(*child);
  }
}

}  // namespace zh
