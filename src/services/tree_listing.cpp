#include "services/tree_listing.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/interruption.h"
#include "services/dir_entries.h"
#include "services/dos_name.h"
#include "services/tree_read_ahead.h"

namespace zh {

bool ShortOf(OsResult r) { return r == OsResult::NoHandles || r == OsResult::NoMemory; }

bool PassedOver(OsResult r) {
  return r == OsResult::AccessDenied || r == OsResult::NotFound || r == OsResult::PathNotFound;
}

namespace {

constexpr auto kListedBefore = [](std::string_view a, std::string_view b) {
  return ListedBefore(a, b);
};
// Whether path is the directory dir or lies within it.
bool Within(const Text& path, const Text& dir) {
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || dir.back() == '/' || path[dir.size()] == '/';
}

// Appends a name to a real path; the root "/" takes no second slash.
void Join(Text& real, const Text& name) {
  if (real.back() != '/') real += '/';
  real += name;
}

// Lists the tree depth first, without recursion. Real directories form a
// tree, so the walk enters each of them once; what it holds at any time is
// the entries of the directories on the current road, and nothing per
// directory passed:
// - a symbolic link whose target the walk reaches by itself (inside the
//   start directory, on a road of listed names) is passed over, and that
//   directory is listed under its real name;
// - a link that leads elsewhere is followed once: its target's real path is
//   kept, and links into it, or it reached again, are passed over;
// - a directory that is one of its own ancestors (a bind mount) is not
//   entered again.
// Only the deepest few directories of the road are held open; one closed on
// the way down is opened again on the way back, and must be the directory
// it was, or the rest of it is passed over.
// A file whose path the system could not open by name, or whose line would
// not fit a text, is left out, as is every folder with no room for one, or
// that the system refuses or no longer has (PassedOver).
// When the system has no descriptor left, the walk closes a folder it holds
// and asks again; when it holds none it can close, memory runs out, or the
// system answers anything else (an I/O error), the walk stops and says so,
// since what it lists would be partial.
// In a big tree, threads read the folders ahead of the walk (ReadAhead); the
// walk takes each folder's entries from them in its own order and judges
// them as it judges what it reads itself, so the lines are the same. A
// folder entered so holds no descriptor: it is opened by the walk only when
// it must open something in it itself, as it opens a closed one again.
class Lister final : private EntryReceiver {
 public:
  // The lines go to out, or, given each_line, to it alone.
  Lister(DirectoryTree& tree, const ListingWriter* out, const Text& pattern,
         const std::function<void(const Text&)>* each_line, const WalkAhead& ahead)
      : tree_(tree),
        out_(out),
        pattern_(pattern),
        each_line_(each_line),
        longest_line_(LongestLine(tree)),
        ahead_options_(ahead) {
    // A chunk, and the line that makes it full.
    if (each_line_ == nullptr) buffer_.reserve(kChunk + longest_line_ + 2);
  }

  // Walks the tree below root, which it closes with the rest.
  void Start(OwnedDirectory root) {
    root_ = root.get();
    // A real path not told is not known; only the system short of
    // descriptors or memory stops the walk there.
    if (Ask([&] { return tree_.RealPath(root_, root_real_); }, zh::ShortOf) != OsResult::Ok)
      root_real_.clear();
    if (stopped_ != OsResult::Ok) return;
    prefix_ = tree_.CurrentDirectory();
    current_length_ = prefix_.size();
    real_ = root_real_;
    Text none;
    if (!Enter(root, Text(), false, none)) return;
    // An interruption of the run stops the walk; the run ends before the
    // listing is read. So does a failed write: such a listing is not kept.
    while (!levels_.empty() && PendingInterruption() == 0 && !failed_ && stopped_ == OsResult::Ok)
      Step();
    ahead_.reset();
    // What a stopped walk still holds, the deepest first.
    while (!levels_.empty()) levels_.pop_back();
  }

  // The answer that stopped the walk; Ok when it saw the whole tree.
  OsResult Stopped() const { return stopped_; }

  // False once a write has failed; the listing is then incomplete.
  bool Write() {
    if (failed_) buffer_.clear();
    if (failed_ || buffer_.empty()) return !failed_;
    std::size_t written = 0;
    OsResult r = (*out_)(position_, buffer_.data(), buffer_.size(), written);
    position_ += static_cast<std::int64_t>(written);
    buffer_.clear();
    if (r != OsResult::Ok || written == 0) failed_ = true;
    return !failed_;
  }

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  // A directory on the road from the root to the one being listed. Its
  // subdirectories wait in road_, from subdirectories to the next level's.
  struct Level {
    OwnedDirectory dir;  // empty while closed
    Identity id;
    std::size_t subdirectories = 0;  // where its own begin in road_
    std::size_t next = 0;            // where the next one to visit begins
    std::size_t visited = 0;         // where the one visited last begins
    std::size_t end = 0;             // where its own end
    std::size_t prefix_length = 0;   // of prefix_ in this directory
    std::size_t real_length = 0;     // of real_ in this directory
    bool linked = false;             // entered through a symbolic link
    Text outer_real;                 // then, real_ of the level above
    // Once the walk reads ahead: the folders read ahead below it, by
    // subdirectory, and which subdirectory is next.
    std::shared_ptr<AheadFolder> node;
    std::size_t index = 0;
  };

  // A listing line, "C:\" and the path, holds at most this many bytes.
  static std::size_t LongestLine(DirectoryTree& tree) {
    std::size_t path = tree.LongestPath();
    return path < kMaxTextLength - 3 ? path + 3 : kMaxTextLength;
  }
  bool Fits(std::size_t line_length) const { return line_length <= longest_line_; }

  // A subdirectory waiting in road_ at: a byte telling whether it is a
  // symbolic link, the name, a NUL.
  bool LinkAt(std::size_t at) const { return road_[at] != 0; }
  std::string_view NameAt(std::size_t at) const { return road_.data() + at + 1; }

  // Visits the next subdirectory of the deepest directory, or leaves that
  // directory when none is left.
  void Step() {
    Level& level = levels_.back();
    if (level.next == level.end) {
      Leave();
      return;
    }
    level.visited = level.next;
    std::size_t index = level.index++;
    bool link = LinkAt(level.next);
    name_.assign(NameAt(level.next));
    level.next += name_.size() + 2;
    // Taken from the level's folder, which holds only the folders to come.
    std::shared_ptr<AheadFolder> ahead;
    if (level.node) ahead = ahead_->Child(*level.node, index);
    // Below it there must be room for a backslash and a one-letter name.
    if (!Fits(prefix_.size() + name_.size() + 2)) return;
    if (ahead && EnterAhead(ahead)) return;
    if (!level.dir) {
      // Entered from what was read ahead: opened now, or passed over.
      Reopen(levels_.size() - 1, -1);
      if (!level.dir) return;
      name_.assign(NameAt(level.visited));  // Reopen took name_
    }
    Handle opened;
    Handle parent = level.dir.get();
    if (Ask([&] { return tree_.OpenSubdirectory(parent, name_, opened); }) != OsResult::Ok) return;
    OwnedDirectory sub(tree_, opened);
    Text outer_real;
    bool enter = true;
    if (link) {
      Text sub_real;
      if (Ask([&] { return tree_.RealPath(opened, sub_real); }, zh::ShortOf) != OsResult::Ok)
        sub_real.clear();
      enter = stopped_ == OsResult::Ok &&
              (sub_real.empty() || (!ReachedByTheWalk(sub_real) && !WithinFollowed(sub_real)));
      if (enter && !sub_real.empty()) followed_.push_back(sub_real);
      outer_real = std::move(real_);
      real_ = std::move(sub_real);
    } else if (!real_.empty()) {
      Join(real_, name_);
      enter = std::find(followed_.begin(), followed_.end(), real_) == followed_.end();
    }
    // Enter may move levels_, and level with it.
    std::size_t real_length = level.real_length;
    if (!enter || !Enter(sub, name_, link, outer_real)) {
      sub.Close();
      RestoreReal(link, outer_real, real_length);
    }
  }

  // Enters the subdirectory name_ of the deepest level, which is no
  // symbolic link, from what was read ahead, as Step and Enter would enter
  // it. False, with nothing changed, when it could not be read ahead.
  bool EnterAhead(const std::shared_ptr<AheadFolder>& ahead) {
    std::size_t real_length = levels_.back().real_length;
    Text none;
    bool enter = true;
    if (!real_.empty()) {
      Join(real_, name_);
      enter = std::find(followed_.begin(), followed_.end(), real_) == followed_.end();
    }
    if (enter) {
      if (!ahead_->Take(ahead)) {
        RestoreReal(false, none, real_length);
        return false;
      }
      Identity id(ahead->device, ahead->inode);
      enter = std::none_of(levels_.begin(), levels_.end(),
                           [&](const Level& l) { return l.id == id; });
      if (enter) {
        Admit(ahead->files, ahead->subdirectories, id, OwnedDirectory(), name_, false, none,
              ahead);
        // What the lines now hold; the subdirectories' names stay, for
        // the threads to make its children from.
        ahead->files.Release(0);
        return true;
      }
    }
    ahead_->Cancel(*ahead);
    RestoreReal(false, none, real_length);
    return true;
  }

  // Lists an open directory's files and makes it the deepest level, which
  // takes dir. False, with nothing changed, when it is not to be entered.
  // The directory is read before its identity is asked, which the system
  // may then tell from what it read.
  bool Enter(OwnedDirectory& dir, const Text& name, bool linked, Text& outer_real) {
    files_.Release(kKeptBytes);
    subdirectories_.Release(kKeptBytes);
    OsResult read = Ask([&] {
      files_.Clear();
      subdirectories_.Clear();
      unkept_ = false;
      return tree_.ReadEntries(dir.get(), *this);
    });
    if (read != OsResult::Ok || unkept_) return false;
    Identity id;
    if (Ask([&] { return tree_.DirectoryIdentity(dir.get(), id.first, id.second); }) !=
        OsResult::Ok)
      return false;
    for (const Level& l : levels_) {
      if (l.id == id) return false;
    }
    files_.Sort(kListedBefore);
    subdirectories_.Sort(kListedBefore);
    Admit(files_, subdirectories_, id, std::move(dir), name, linked, outer_real, nullptr);
    files_.Release(kKeptBytes);
    subdirectories_.Release(kKeptBytes);
    return true;
  }

  // Lists a directory's files and makes it the deepest level, which takes
  // dir (none for one read ahead, node): its files and subdirectories are
  // in the listing's order.
  void Admit(const DirEntries& files, const DirEntries& subdirectories, const Identity& id,
             OwnedDirectory dir, const Text& name, bool linked, Text& outer_real,
             std::shared_ptr<AheadFolder> node) {
    if (!name.empty()) {
      prefix_ += name;
      prefix_ += '\\';
    }
    for (const DirEntries::Entry& e : files) {
      std::string_view n = files.Name(e);
      if (!Fits(prefix_.size() + n.size())) continue;
      if (each_line_ != nullptr) {
        line_.assign(prefix_).append(n);
        (*each_line_)(line_);
        continue;
      }
      buffer_ += prefix_;
      buffer_ += n;
      buffer_ += "\r\n";
      if (buffer_.size() >= kChunk) Write();
    }
    Level level;
    level.subdirectories = road_.size();
    for (const DirEntries::Entry& e : subdirectories) {
      road_ += static_cast<char>(e.link ? 1 : 0);
      road_.append(subdirectories.NameZ(e), e.length + 1);
    }
    level.next = level.visited = level.subdirectories;
    level.end = road_.size();
    level.dir = std::move(dir);
    level.id = id;
    level.prefix_length = prefix_.size();
    level.real_length = real_.size();
    level.linked = linked;
    level.outer_real = std::move(outer_real);
    bool opened = static_cast<bool>(level.dir);
    level.node = std::move(node);
    bool ahead = static_cast<bool>(level.node);
    levels_.push_back(std::move(level));
    if (opened) ++open_;
    if (levels_.size() == 1) lowest_open_ = 1;
    while (open_ > kOpenLevels && CloseShallowest()) {
    }
    ++entered_;
    if (ahead_ && !ahead) {
      QueueBelow(levels_.back());
    } else if (!ahead_tried_ && entered_ >= ahead_options_.after_folders) {
      StartAhead();
    }
  }

  // Starts the threads that read ahead, when the tree has a reader and the
  // system room for them, with the folders the walk has still to enter.
  void StartAhead() {
    ahead_tried_ = true;
    if (ahead_options_.threads == 0) return;
    std::unique_ptr<DirectoryReader> reader = tree_.ReaderBelow(root_);
    if (!reader) return;
    std::size_t threads = reader->Threads(ahead_options_.threads);
    if (threads == 0) return;
    ahead_ = std::make_unique<ReadAhead>(std::move(reader), threads, ahead_options_.window,
                                         pattern_, longest_line_);
    if (!ahead_->Running()) {
      ahead_.reset();
      return;
    }
    // The deepest level's subdirectories come first, so they are queued
    // last.
    for (Level& l : levels_) QueueBelow(l);
  }

  // Queues the subdirectories still to visit of a level the walk read
  // itself.
  void QueueBelow(Level& level) {
    auto node = std::make_shared<AheadFolder>();
    node->prefix_length = level.prefix_length;
    // "A\B\" of "C:\A\B\" as "A/B"; the root's is empty.
    std::size_t below = level.prefix_length - current_length_;
    node->path = prefix_.substr(current_length_, below == 0 ? 0 : below - 1);
    std::replace(node->path.begin(), node->path.end(), '\\', '/');
    std::size_t index = 0;
    for (std::size_t at = level.subdirectories; at < level.end; ++index) {
      std::string_view name = NameAt(at);
      std::shared_ptr<AheadFolder> child;
      if (index >= level.index && !LinkAt(at))
        child = ahead_->Below(node->path, level.prefix_length, name);
      node->children.push_back(std::move(child));
      at += name.size() + 2;
    }
    ahead_->Queue(node->children);
    level.node = std::move(node);
  }

  // Keeps, of the entries of the directory being entered, the files the
  // listing shows and the subdirectories it may enter. Most entries are
  // files the pattern does not match, passed over here at once.
  void Take(std::string_view name, EntryKind kind, bool link) override {
    if (!KeptEntry(pattern_, name, kind)) return;
    if (!(kind == EntryKind::File ? files_ : subdirectories_).Add(name, kind, link)) unkept_ = true;
  }

  // Leaves the deepest directory for the one above, opening that again
  // first when it was closed.
  void Leave() {
    std::size_t index = levels_.size() - 1;
    Level& top = levels_[index];
    // A level left before its end passes over what was read ahead for it.
    if (top.node) ahead_->CancelFrom(*top.node, top.index);
    if (index == 0) {  // the root
      levels_.pop_back();
      return;
    }
    std::size_t parent = index - 1;
    // One entered from what was read ahead has no way up, and a parent
    // whose folders are read ahead may need none: the next step opens the
    // parent again when it must.
    if (!levels_[parent].dir && top.dir && !levels_[parent].node) Reopen(parent, top.dir.get());
    if (top.dir) {
      top.dir.Close();
      --open_;
    }
    prefix_.resize(levels_[parent].prefix_length);
    RestoreReal(top.linked, top.outer_real, levels_[parent].real_length);
    road_.resize(top.subdirectories);
    // A wide directory's names are not held for the rest of the walk.
    if (road_.capacity() > kKeptBytes && road_.size() < kKeptBytes / 2) road_.shrink_to_fit();
    levels_.pop_back();
    lowest_open_ = std::max<std::size_t>(1, std::min(lowest_open_, parent));
  }

  void RestoreReal(bool linked, Text& outer_real, std::size_t length) {
    if (linked) {
      real_ = std::move(outer_real);
    } else {
      real_.resize(std::min(length, real_.size()));
    }
  }

  // Closes the shallowest open directory but the root and the deepest;
  // false when there is none.
  bool CloseShallowest() {
    for (; lowest_open_ + 1 < levels_.size(); ++lowest_open_) {
      Level& l = levels_[lowest_open_];
      if (l.dir) {
        l.dir.Close();
        --open_;
        ++lowest_open_;
        return true;
      }
    }
    return false;
  }

  // Makes a call of the file system. When the system has no descriptor
  // left, the walk holds fewer and asks again; an answer that stops it
  // (stops: by default, one not passed over) stops it from then on.
  template <typename Call>
  OsResult Ask(Call call, bool (*stops)(OsResult) = Stops) {
    OsResult r;
    while ((r = call()) == OsResult::NoHandles && CloseShallowest()) {
    }
    if (stops(r) && stopped_ == OsResult::Ok) stopped_ = r;
    return r;
  }
  static bool Stops(OsResult r) { return r != OsResult::Ok && !PassedOver(r); }

  bool Is(Handle dir, const Identity& id) {
    Identity found;
    return Ask([&] { return tree_.DirectoryIdentity(dir, found.first, found.second); }) ==
               OsResult::Ok &&
           found == id;
  }

  // Opens the closed directory at the index again: the way up from the one
  // below it, or, when that leads elsewhere (it was reached through a
  // link), down from the nearest open directory by the names of the road.
  // A directory renamed or replaced meanwhile is not taken for it: the rest
  // of the one the walk entered is passed over.
  void Reopen(std::size_t index, Handle below) {
    Level& level = levels_[index];
    Handle at;
    if (below >= 0 && Ask([&] { return tree_.OpenSubdirectory(below, "..", at); }) == OsResult::Ok) {
      OwnedDirectory up(tree_, at);
      if (Is(at, level.id)) {
        level.dir = std::move(up);
        ++open_;
        return;
      }
    }
    std::size_t from = index;
    while (!levels_[from].dir) --from;  // the root is always open
    at = levels_[from].dir.get();
    OwnedDirectory held;  // at, once the road below the open one is taken
    for (std::size_t k = from + 1; k <= index && at >= 0; ++k) {
      const Level& above = levels_[k - 1];
      Handle next = -1;
      name_.assign(NameAt(above.visited));
      OwnedDirectory opened;
      if (Ask([&] { return tree_.OpenSubdirectory(at, name_, next); }) == OsResult::Ok) {
        opened = OwnedDirectory(tree_, next);
        if (!Is(next, levels_[k].id)) opened.Close();
      }
      held = std::move(opened);  // closes the one above
      at = held.get();
    }
    if (held) {
      level.dir = std::move(held);
      ++open_;
    } else {
      level.next = level.end;
    }
  }

  // Whether the walk reaches the directory of this real path by its own
  // road: inside the start directory, through names it lists and opens.
  bool ReachedByTheWalk(const Text& real) {
    if (root_real_.empty() || !Within(real, root_real_)) return false;
    if (real.size() == root_real_.size()) return true;
    Text rest = real.substr(root_real_.size() + (root_real_.back() == '/' ? 0 : 1));
    // "C:\", the path, a backslash and a one-letter file name.
    if (!Fits(rest.size() + 5)) return false;
    Handle at = root_;
    OwnedDirectory held;  // at, below the root
    bool reached = true;
    for (std::size_t begin = 0; reached && begin <= rest.size();) {
      std::size_t end = std::min(rest.find('/', begin), rest.size());
      Text name = rest.substr(begin, end - begin);
      Handle next;
      reached = !name.empty() && name[0] != '.' && IsDosEntryName(name) &&
                Ask([&] { return tree_.OpenSubdirectory(at, name, next); }) == OsResult::Ok;
      held = reached ? OwnedDirectory(tree_, next) : OwnedDirectory();  // closes the one above
      at = reached ? next : root_;
      begin = end + 1;
    }
    return reached;
  }

  // Whether the real path is a followed link's target or lies within one.
  bool WithinFollowed(const Text& real) const {
    for (const Text& f : followed_) {
      if (Within(real, f)) return true;
    }
    return false;
  }

  // Lines go out in chunks, so the buffer stays the same size however big
  // the tree is.
  static constexpr std::size_t kChunk = 16 * 1024;
  // Directories held open at most, the root included.
  static constexpr std::size_t kOpenLevels = 16;
  // Memory kept for the next directory after a wide one, in bytes.
  static constexpr std::size_t kKeptBytes = 8 * 1024;
  DirectoryTree& tree_;
  const ListingWriter* out_;
  Wildcard pattern_;
  const std::function<void(const Text&)>* each_line_;
  std::size_t longest_line_;
  Text buffer_;
  std::int64_t position_ = 0;
  bool failed_ = false;
  OsResult stopped_ = OsResult::Ok;
  Handle root_ = -1;
  Text root_real_;
  std::vector<Level> levels_;    // the road from the root to here
  std::size_t open_ = 0;         // levels held open
  std::size_t lowest_open_ = 1;  // levels above it, but the root, are closed
  Text prefix_;                  // "C:\" and the path of the deepest level
  Text real_;                    // its real path, empty when not known
  std::vector<Text> followed_;   // real paths of the links' targets followed
  // The subdirectories waiting on the road, level by level.
  Text road_;
  // Of the directory being entered, kept to be reused: the files it lists
  // and its subdirectories, and whether one of them found no room.
  DirEntries files_;
  DirEntries subdirectories_;
  bool unkept_ = false;
  Text name_;  // of a subdirectory to open
  Text line_;  // handed to each_line_
  // Reading ahead: when to start it, the threads once started, and the
  // folders entered so far.
  WalkAhead ahead_options_;
  std::unique_ptr<ReadAhead> ahead_;
  bool ahead_tried_ = false;
  std::size_t entered_ = 0;
  std::size_t current_length_ = 0;  // of "C:\" at the start of prefix_
};

}  // namespace

OsResult ListTree(DirectoryTree& tree, OwnedDirectory root, const ListingWriter* out,
                  const Text& pattern, const std::function<void(const Text&)>* each_line,
                  bool* written, const WalkAhead& ahead) {
  Lister lister(tree, out, pattern, each_line, ahead);
  lister.Start(std::move(root));
  OsResult stopped = lister.Stopped();
  if (stopped == OsResult::Ok && written != nullptr) *written = lister.Write();
  return stopped;
}

}  // namespace zh
