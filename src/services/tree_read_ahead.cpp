#include "services/tree_read_ahead.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <utility>

#include "base/ascii.h"

namespace zh {

bool ListedBefore(std::string_view a, std::string_view b) {
  int c = CompareIgnoringCase(a, b);
  return c != 0 ? c < 0 : a < b;
}

ReadAhead::ReadAhead(std::unique_ptr<DirectoryReader> reader, std::size_t threads,
                     std::size_t window, const Wildcard& pattern, std::size_t longest_line)
    : reader_(std::move(reader)),
      window_(std::max<std::size_t>(window, 1)),
      pattern_(pattern),
      longest_line_(longest_line) {
  // A thread the system does not give is one fewer; with none the walk
  // reads every folder itself.
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.push_back(reader_->Start([this] { Work(); }));
  } catch (const std::exception&) {
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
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
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t batch = batch_--;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (!folders[i]) continue;
      folders[i]->order = {batch, static_cast<std::uint32_t>(i)};
      unread_.push(folders[i]);
    }
  }
  work_.notify_all();
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] {
      return stop_ || (!unread_.empty() && (ahead_ < window_ || unread_.top()->cancelled ||
                                            unread_.top()->state != AheadFolder::State::Unread));
    });
    if (stop_) return;
    std::shared_ptr<AheadFolder> folder = unread_.top();
    unread_.pop();
    // Passed over, or taken by the walk meanwhile.
    if (folder->cancelled || folder->state != AheadFolder::State::Unread) continue;
    folder->state = AheadFolder::State::Reading;
    folder->counted = true;
    ++ahead_;
    hold.unlock();
    ReadFolder(folder);
    hold.lock();
  }
}

void ReadAhead::ReadFolder(const std::shared_ptr<AheadFolder>& folder) {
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
  bool read = false;
  DirEntries files, subdirectories;
  std::vector<std::shared_ptr<AheadFolder>> children;
  std::uint64_t device = 0, inode = 0;
  // Whatever goes wrong here, the walk reads the folder itself and meets it.
  try {
    Collect collect(pattern_);
    read = reader_->Read(folder->path, folder->listed_inode, folder->listed_device, collect,
                         device, inode) == OsResult::Ok &&
           !collect.unkept;
    if (read) {
      files = std::move(collect.files);
      files.Sort(ListedBefore);
      // The subdirectories in the listing's order, each with its inode.
      const DirEntries& found = collect.subdirectories;
      std::vector<std::uint32_t> by(found.size());
      std::iota(by.begin(), by.end(), 0u);
      std::sort(by.begin(), by.end(), [&](std::uint32_t a, std::uint32_t b) {
        return ListedBefore(found.Name(found[a]), found.Name(found[b]));
      });
      children.reserve(by.size());
      for (std::uint32_t i : by) {
        const DirEntries::Entry& e = found[i];
        subdirectories.Add(found.Name(e), e.kind, e.link);
        std::shared_ptr<AheadFolder> child;
        if (!e.link) {
          child = Below(folder->path, folder->prefix_length, found.Name(e));
          if (child) {
            child->listed_inode = collect.inodes[i];
            child->listed_device = device;
            child->order.reserve(folder->order.size() + 1);
            child->order = folder->order;
            child->order.push_back(static_cast<std::uint32_t>(children.size()));
          }
        }
        children.push_back(std::move(child));
      }
    }
  } catch (const std::exception&) {
    read = false;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (folder->cancelled || !read) {
      folder->state = AheadFolder::State::Failed;
    } else {
      folder->files = std::move(files);
      folder->subdirectories = std::move(subdirectories);
      folder->device = device;
      folder->inode = inode;
      folder->children = std::move(children);
      for (const auto& child : folder->children) {
        if (!child) continue;
        unread_.push(child);
        queued = true;
      }
      folder->state = AheadFolder::State::Read;
    }
    // One the walk will never take leaves the window at once.
    if (folder->cancelled && folder->counted) {
      folder->counted = false;
      --ahead_;
      queued = true;
    }
    if (awaited_ == folder.get()) read_.notify_one();
  }
  if (queued) work_.notify_all();
}

bool ReadAhead::Take(const std::shared_ptr<AheadFolder>& folder) {
  std::unique_lock<std::mutex> hold(lock_);
  if (folder->state == AheadFolder::State::Unread) {
    // No thread has come to it: the walk reads it now rather than wait.
    folder->state = AheadFolder::State::Reading;
    hold.unlock();
    ReadFolder(folder);
    hold.lock();
  }
  while (folder->state == AheadFolder::State::Reading) {
    awaited_ = folder.get();
    read_.wait(hold);
  }
  awaited_ = nullptr;
  bool read = folder->state == AheadFolder::State::Read;
  if (folder->counted) {
    folder->counted = false;
    --ahead_;
    hold.unlock();
    work_.notify_one();
  }
  return read;
}

void ReadAhead::Cancel(AheadFolder& folder) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    CancelLocked(folder);
  }
  work_.notify_all();
}

void ReadAhead::CancelLocked(AheadFolder& folder) {
  folder.cancelled = true;
  if (folder.counted && folder.state != AheadFolder::State::Reading) {
    folder.counted = false;
    --ahead_;
  }
  for (const auto& child : folder.children) {
    if (child) CancelLocked(*child);
  }
}

}  // namespace zh
