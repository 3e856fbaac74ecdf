/*
 * Keeps a whole drive as a tree of nodes in memory and journals the changes made to it. The test's
 * side names files by exact spelling with '/' and changes the tree without a journal entry; the
 * file system's side takes names such as C:\TRACKS\LAGUNA.HSC, finds them through Find without
 * regard to ASCII case, and calls Note for each change and flush. Handles map to shared nodes in
 * files_ or directories_. Image and the journal both identify nodes by inode, so journal entries
 * can be matched to an earlier image.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <functional>

namespace zh::test {

// Ownership runs downward through children; the link to the parent is weak, since a shared one
// would form a cycle that never frees the tree.
struct MemoryFileSystem::Node {
  std::string name;  // as spelt in its directory
  bool directory = false;
  bool read_only = false;
  std::string bytes;
  std::uint64_t inode = 0;
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;  // in the order they were made
};

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string Upper(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

// Empty parts are dropped, so a//b/ gives a and b, and an empty string gives no parts, which the
// lookups take as the root.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= s.size()) {
    std::size_t end = s.find(separator, begin);
    if (end == std::string::npos) end = s.size();
    if (end > begin) parts.push_back(s.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() : root_(std::make_shared<Node>()) {
  root_->directory = true;
  root_->inode = next_inode_++;
}

MemoryFileSystem::~MemoryFileSystem() = default;

// The test's side.

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::At(const std::string& rel, bool make,
                                                             bool directory) {
  // Components match by exact spelling here, so a test can put two names that differ only in case
  // side by side. An entry that already exists is returned whatever its kind; make and directory
  // matter only for the ones missing.
  std::vector<std::string> parts = Split(rel, '/');
  std::shared_ptr<Node> node = root_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& children = node->children;
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const std::shared_ptr<Node>& c) { return c->name == parts[i]; });
    if (it != children.end()) {
      node = *it;
      continue;
    }
    if (!make) return nullptr;
    auto made = std::make_shared<Node>();
    made->name = parts[i];
    made->directory = directory || i + 1 < parts.size();
    made->inode = next_inode_++;
    made->parent = node;
    children.push_back(made);
    node = made;
  }
  return node;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::At(const std::string& rel) const {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : Split(rel, '/')) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const std::shared_ptr<Node>& c) { return c->name == part; });
    if (it == node->children.end()) return nullptr;
    node = *it;
  }
  return node;
}

void MemoryFileSystem::Write(const std::string& rel, const std::string& bytes) {
  At(rel, true, false)->bytes = bytes;
}

std::string MemoryFileSystem::Read(const std::string& rel) const {
  std::shared_ptr<Node> node = At(rel);
  return node != nullptr ? node->bytes : std::string();
}

bool MemoryFileSystem::Exists(const std::string& rel) const { return At(rel) != nullptr; }

void MemoryFileSystem::MakeDir(const std::string& rel) { At(rel, true, true); }

void MemoryFileSystem::SetReadOnly(const std::string& rel, bool read_only) {
  At(rel, true, false)->read_only = read_only;
}

std::vector<std::string> MemoryFileSystem::Files() const {
  std::vector<std::string> files;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& dir,
                                                                  const std::string& prefix) {
    for (const auto& child : dir.children) {
      if (child->directory) {
        // Folders appear only as prefixes of their files, so an empty one leaves no trace in the
        // list.
        walk(*child, prefix + child->name + "/");
      } else {
        files.push_back(prefix + child->name);
      }
    }
  };
  walk(*root_, "");
  std::sort(files.begin(), files.end());
  return files;
}

DriveImage MemoryFileSystem::Image() const {
  DriveImage image;
  std::function<void(const Node&)> walk = [&](const Node& dir) {
    auto& entries = image.folders[dir.inode];
    for (const auto& child : dir.children) {
      entries.push_back(DriveImage::Entry{child->name, child->inode});
      if (child->directory) {
        walk(*child);
      } else {
        image.files[child->inode] = child->bytes;
      }
    }
  };
  walk(*root_);
  return image;
}

// Names.

OsResult MemoryFileSystem::Components(const std::string& name, std::vector<std::string>& parts) {
  // The shortest name accepted is C:\, which gives no parts and so stands for the root. A name
  // without drive and backslash, such as TRACKS, answers PathNotFound, and D:\TRACKS answers
  // NoDrive.
  if (name.size() < 3 || name[1] != ':' || name[2] != '\\') return OsResult::PathNotFound;
  if (Upper(name[0]) != 'C') return OsResult::NoDrive;
  parts = Split(name.substr(3), '\\');
  return OsResult::Ok;
}

// Descends one component per call and backtracks: if both TRACKS and Tracks exist and only Tracks
// holds A.HSC, a search for TRACKS\A.HSC fails in the first, then succeeds in the second. node is
// set only on success.
OsResult MemoryFileSystem::Find(const std::shared_ptr<Node>& from,
                                const std::vector<std::string>& parts, std::size_t at,
                                std::shared_ptr<Node>& node) {
  if (at == parts.size()) {
    node = from;
    return OsResult::Ok;
  }
  if (!from->directory) return OsResult::PathNotFound;
  // The spelling given, then the others in ascending byte order.
  std::vector<std::shared_ptr<Node>> candidates;
  const std::string wanted = Upper(parts[at]);
  for (const auto& child : from->children) {
    if (Upper(child->name) == wanted) candidates.push_back(child);
  }
  std::sort(candidates.begin(), candidates.end(),
            [&](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
              bool a_exact = a->name == parts[at], b_exact = b->name == parts[at];
              if (a_exact != b_exact) return a_exact;
              return a->name < b->name;
            });
  // Only a missing last part is NotFound; a gap earlier in the path is PathNotFound. Create relies
  // on the difference to know that the folder is there.
  if (candidates.empty())
    return at + 1 == parts.size() ? OsResult::NotFound : OsResult::PathNotFound;
  OsResult first = OsResult::Ok;
  for (const auto& candidate : candidates) {
    OsResult r = Find(candidate, parts, at + 1, node);
    if (r == OsResult::Ok) return r;
    if (first == OsResult::Ok) first = r;
  }
  return first;
}

OsResult MemoryFileSystem::Find(const std::string& name, std::shared_ptr<Node>& node) const {
  std::vector<std::string> parts;
  OsResult r = Components(name, parts);
  if (r != OsResult::Ok) return r;
  return Find(root_, parts, 0, node);
}

// Files.

OsResult MemoryFileSystem::Open(const std::string& name, Access access, Handle& handle) {
  opened_.push_back(name);
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  if (r != OsResult::Ok) return r;
  if (node->directory) return OsResult::AccessDenied;
  bool writes = access == Access::Write || access == Access::ReadWrite;
  if (writes && node->read_only) return OsResult::AccessDenied;
  // Files and directories draw on one counter, so a handle of one kind is never found in the
  // other's map.
  handle = next_handle_++;
  // The right to write is fixed at the open; a later SetReadOnly does not take it from the handle.
  files_[handle] = OpenFile{node, writes};
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Lookup(const std::string& name, DirEntry& entry) {
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  if (r != OsResult::Ok) return r;
  entry = DirEntry{node->name, node->directory ? EntryKind::Directory : EntryKind::File, false};
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Create(const std::string& name) {
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  // Ok here means the name exists in some casing: the call then succeeds and leaves the entry as
  // it is. Only NotFound, where the folder exists and the last part does not, goes on to make one.
  if (r != OsResult::NotFound) return r;
  std::vector<std::string> parts;
  Components(name, parts);
  std::string last = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> dir;
  r = Find(root_, parts, 0, dir);
  if (r != OsResult::Ok) return r;
  if (!dir->directory) return OsResult::PathNotFound;
  auto made = std::make_shared<Node>();
  // Stored in upper case whatever the caller's spelling, while created_ keeps the name as it was
  // asked for.
  made->name = Upper(last);
  made->inode = next_inode_++;
  made->parent = dir;
  dir->children.push_back(made);
  created_.push_back(name);
  Note({.kind = DriveChange::Create, .folder = dir->inode, .inode = made->inode, .name = made->name});
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Read(Handle handle, std::int64_t position, char* buffer,
                                std::size_t count, std::size_t& got) {
  got = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return OsResult::Other;
  const std::string& bytes = it->second.node->bytes;
  // Reading at or past the end is Ok with got 0. In a file of 10 bytes, a read of 5 at position 8
  // gets 2.
  if (position < static_cast<std::int64_t>(bytes.size())) {
    got = std::min(count, bytes.size() - static_cast<std::size_t>(position));
    std::copy_n(bytes.data() + position, got, buffer);
  }
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Write(Handle handle, std::int64_t position, const char* data,
                                 std::size_t count, std::size_t& written) {
  written = 0;
  auto it = files_.find(handle);
  if (it == files_.end()) return OsResult::Other;
  if (!it->second.writes) return OsResult::AccessDenied;
  std::string& bytes = it->second.node->bytes;
  const std::size_t end = static_cast<std::size_t>(position) + count;
  // A write past the end fills the gap with zeros: 3 bytes at position 6 of a 4-byte file give 9
  // bytes, with bytes 4 and 5 zero. A write inside the file never shortens it.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::copy_n(data, count, bytes.begin() + position);
  written = count;
  Note({.kind = DriveChange::Write,
        .inode = it->second.node->inode,
        .position = position,
        .bytes = std::string(data, count)});
  return OsResult::Ok;
}

OsResult MemoryFileSystem::SetLength(Handle handle, std::int64_t length) {
  auto it = files_.find(handle);
  if (it == files_.end()) return OsResult::Other;
  if (!it->second.writes) return OsResult::AccessDenied;
  // Cuts or extends, the new bytes being zero; the journal entry carries the new length in its
  // position field.
  it->second.node->bytes.resize(static_cast<std::size_t>(length), '\0');
  Note({.kind = DriveChange::SetLength, .inode = it->second.node->inode, .position = length});
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Length(Handle handle, std::int64_t& length) {
  auto it = files_.find(handle);
  if (it == files_.end()) return OsResult::Other;
  length = static_cast<std::int64_t>(it->second.node->bytes.size());
  return OsResult::Ok;
}

OsResult MemoryFileSystem::Flush(Handle handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return OsResult::Other;
  // Nothing changes in memory, where writes show at once; the flush matters only as a mark in the
  // journal of what must survive a power cut.
  Note({.kind = DriveChange::Flush, .inode = it->second.node->inode});
  return OsResult::Ok;
}

OsResult MemoryFileSystem::FlushDirectory(const std::string& name) {
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  if (r != OsResult::Ok) return r;
  if (!node->directory) return OsResult::PathNotFound;
  Note({.kind = DriveChange::FlushFolder, .folder = node->inode});
  return OsResult::Ok;
}

void MemoryFileSystem::Close(Handle handle) { files_.erase(handle); }

OsResult MemoryFileSystem::Remove(const std::string& name) {
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  if (r != OsResult::Ok) return r;
  if (node->directory || node->read_only) return OsResult::AccessDenied;
  auto& siblings = node->parent.lock()->children;
  // Found by identity, not by name. A handle still open on the file keeps the node, and its bytes,
  // alive.
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  removed_.push_back(name);
  Note({.kind = DriveChange::Remove, .folder = node->parent.lock()->inode, .name = node->name});
  return OsResult::Ok;
}

// Makes a new node under the aside name, fills it, then puts it in the old file's place. The
// journal gets the data's flush before the Replace and the folder's flush after it, so the new
// content is on disk before the name points to it. The checks come first, so a refused rewrite
// changes nothing.
OsResult MemoryFileSystem::Rewrite(const std::string& name, const std::string& aside,
                                   Handle handle, const char* data, std::size_t count,
                                   bool& replaced) {
  replaced = false;
  std::shared_ptr<Node> old;
  OsResult r = Find(name, old);
  if (r != OsResult::Ok) return r;
  if (old->directory || old->read_only) return OsResult::AccessDenied;
  auto open = files_.find(handle);
  if (open == files_.end()) return OsResult::Other;
  std::shared_ptr<Node> folder = old->parent.lock();
  auto& children = folder->children;
  auto named = [&](const std::string& n) {
    return std::find_if(children.begin(), children.end(),
                        [&](const std::shared_ptr<Node>& c) { return c->name == n; });
  };
  if (auto stale = named(aside); stale != children.end()) {
    children.erase(stale);
    Note({.kind = DriveChange::Remove, .folder = folder->inode, .name = aside});
  }
  auto made = std::make_shared<Node>();
  made->name = aside;
  made->inode = next_inode_++;
  made->parent = folder;
  children.push_back(made);
  Note({.kind = DriveChange::Create, .folder = folder->inode, .inode = made->inode, .name = aside});
  made->bytes.assign(data, count);
  Note({.kind = DriveChange::Write, .inode = made->inode, .bytes = made->bytes});
  Note({.kind = DriveChange::Flush, .inode = made->inode});
  // In the old file's place, under its name.
  children.erase(named(aside));
  // Renamed only after the erase above, which finds the node by its aside name.
  made->name = old->name;
  *std::find(children.begin(), children.end(), old) = made;
  Note({.kind = DriveChange::Replace, .folder = folder->inode, .name = aside, .to = made->name});
  Note({.kind = DriveChange::FlushFolder, .folder = folder->inode});
  // The caller's handle moves to the new file; any other handle on the old one goes on reading the
  // old bytes.
  open->second.node = made;
  replaced = true;
  return OsResult::Ok;
}

// Directories.

OsResult MemoryFileSystem::OpenDirectory(const std::string& name, Handle& dir) {
  std::shared_ptr<Node> node;
  OsResult r = Find(name, node);
  if (r == OsResult::NotFound) r = OsResult::PathNotFound;
  if (r != OsResult::Ok) return r;
  if (!node->directory) return OsResult::PathNotFound;
  dir = next_handle_++;
  directories_[dir] = node;
  return OsResult::Ok;
}

OsResult MemoryFileSystem::OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) {
  auto it = directories_.find(parent);
  if (it == directories_.end()) return OsResult::Other;
  std::shared_ptr<Node> node = it->second;
  // The root has no parent, so .. there opens the root again.
  if (entry == "..") {
    if (auto up = node->parent.lock()) node = up;
  } else if (entry != ".") {
    auto& children = node->children;
    // Exact spelling, unlike Find: the entry is expected as ReadEntries told it.
    auto child = std::find_if(children.begin(), children.end(),
                              [&](const std::shared_ptr<Node>& c) { return c->name == entry; });
    if (child == children.end()) return OsResult::NotFound;
    if (!(*child)->directory) return OsResult::PathNotFound;
    node = *child;
  }
  dir = next_handle_++;
  directories_[dir] = node;
  return OsResult::Ok;
}

OsResult MemoryFileSystem::ReadEntries(Handle dir, EntryReceiver& receiver) {
  auto it = directories_.find(dir);
  if (it == directories_.end()) return OsResult::Other;
  // Walks the live list in the order the entries were made, so the receiver must not add or remove
  // entries of this folder while it runs.
  for (const auto& child : it->second->children)
    receiver.Take(child->name, child->directory ? EntryKind::Directory : EntryKind::File, false);
  return OsResult::Ok;
}

OsResult MemoryFileSystem::DirectoryIdentity(Handle dir, std::uint64_t& device,
                                             std::uint64_t& inode) {
  auto it = directories_.find(dir);
  if (it == directories_.end()) return OsResult::Other;
  // The whole drive is one device, so the inode alone tells folders apart.
  device = 1;
  inode = it->second->inode;
  return OsResult::Ok;
}

void MemoryFileSystem::CloseDirectory(Handle dir) { directories_.erase(dir); }

OsResult MemoryFileSystem::RealPath(Handle dir, std::string& path) {
  auto it = directories_.find(dir);
  if (it == directories_.end()) return OsResult::Other;
  std::string below;
  // Climbs to the root, putting each name in front: TRACKS gives /memory/TRACKS, and the root
  // itself gives /memory.
  for (std::shared_ptr<Node> node = it->second; node != root_; node = node->parent.lock())
    below = "/" + node->name + below;
  path = "/memory" + below;
  return OsResult::Ok;
}

OsResult MemoryFileSystem::LockDrive(int seconds) {
  // Recorded even when refused; a refusal comes at once, without waiting out the seconds.
  lock_seconds.push_back(seconds);
  if (held_elsewhere) return OsResult::SharingViolation;
  locked = true;
  return OsResult::Ok;
}

}  // namespace zh::test
