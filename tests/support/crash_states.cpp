/*
 * Works out the contents a drive can hold after a power cut, by replaying a journal of changes
 * onto an image of the drive. CrashStates cuts the journal at each point and, as the persistence
 * model asks, picks ways in which changes before the cut reached the disk whole, in part or not at
 * all. Made applies one such choice to a fresh copy of the image through Make, and Reachable
 * flattens the result into paths and bytes. Restore puts one of those states onto a memory drive.
 */
#include "support/crash_states.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace zh::test {

namespace {

constexpr std::int64_t kSector = 512;
// The most changes left to a power cut whose every subset is tried.
constexpr std::size_t kMostSubsets = 14;

// How a change reaches the disk in one state: whole, not at all, its new
// length alone (zeros where its data was to be), or the sectors in mask.
struct Way {
  enum Kind { Whole, Not, LengthOnly, Sectors } kind = Whole;
  unsigned mask = 0;
};
using Ways = std::map<std::size_t, Way>;

bool IsData(const DriveChange& c) {
  return c.kind == DriveChange::Write || c.kind == DriveChange::SetLength;
}

bool IsEntry(const DriveChange& c) {
  return c.kind == DriveChange::Create || c.kind == DriveChange::Remove ||
         c.kind == DriveChange::Replace;
}

// The changes before at, of data or of entries, that no flush has kept.
std::vector<std::size_t> Pending(const std::vector<DriveChange>& journal, std::size_t at,
                                 bool data) {
  // Only a flush after the change and before the cut keeps it. Data is kept by a flush of the same
  // inode, an entry by a flush of the folder it is in, so flushing a file leaves its name pending.
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < at; ++i) {
    const DriveChange& c = journal[i];
    if (data ? !IsData(c) : !IsEntry(c)) continue;
    bool kept = false;
    for (std::size_t j = i + 1; j < at && !kept; ++j) {
      const DriveChange& f = journal[j];
      kept = data ? f.kind == DriveChange::Flush && f.inode == c.inode
                  : f.kind == DriveChange::FlushFolder && f.folder == c.folder;
    }
    if (!kept) pending.push_back(i);
  }
  return pending;
}

void Extend(std::string& bytes, std::int64_t length) {
  if (static_cast<std::int64_t>(bytes.size()) < length)
    bytes.resize(static_cast<std::size_t>(length), '\0');
}

// Counts the sectors a write touches, not its bytes over 512: 20 bytes at 500 end at 520, touching
// sectors 0 and 1, so 2. An empty write is answered first, as it has no last byte to divide.
int SectorsOf(const DriveChange& write) {
  if (write.bytes.empty()) return 0;
  const std::int64_t end = write.position + static_cast<std::int64_t>(write.bytes.size());
  return static_cast<int>((end - 1) / kSector - write.position / kSector + 1);
}

void Make(DriveImage& image, const DriveChange& c, Way way) {
  if (way.kind == Way::Not) return;
  auto& entries = image.folders[c.folder];
  auto named = [&](const std::string& name) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const DriveImage::Entry& e) { return e.name == name; });
  };
  switch (c.kind) {
    case DriveChange::Create:
      if (named(c.name) == entries.end()) entries.push_back({c.name, c.inode});
      // A file already stored under this inode keeps its bytes, as emplace does not overwrite.
      image.files.emplace(c.inode, std::string());
      break;
    case DriveChange::Remove:
      // Only the name goes. The bytes stay under their inode, so later writes to it still find
      // them, and Reachable leaves them out once no entry leads there.
      if (auto e = named(c.name); e != entries.end()) entries.erase(e);
      break;
    case DriveChange::Replace: {
      auto moved = named(c.name);
      // The source can be missing when the change that named it was left out of this state; the
      // replace then does nothing.
      if (moved == entries.end()) break;
      // Read before the erase, which invalidates the iterator; the target is looked up afterwards
      // for the same reason.
      const std::uint64_t inode = moved->inode;
      entries.erase(moved);
      if (auto replaced = named(c.to); replaced != entries.end()) {
        replaced->inode = inode;
      } else {
        entries.push_back({c.to, inode});
      }
      break;
    }
    case DriveChange::SetLength: {
      auto file = image.files.find(c.inode);
      if (file != image.files.end()) file->second.resize(static_cast<std::size_t>(c.position), '\0');
      break;
    }
    case DriveChange::Write: {
      auto file = image.files.find(c.inode);
      // A file whose creation was left out has no bytes to write to, so its writes are dropped
      // too.
      if (file == image.files.end()) break;
      std::string& bytes = file->second;
      // The file grows whatever the way, so the parts not written read as zeros past the old end
      // and as the old bytes before it.
      Extend(bytes, c.position + static_cast<std::int64_t>(c.bytes.size()));
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        const std::int64_t at = c.position + static_cast<std::int64_t>(i);
        // Numbered from the first sector the write touches, to match the mask bits: for a write at
        // 500, byte 512 is in sector 1.
        const int sector = static_cast<int>(at / kSector - c.position / kSector);
        if (way.kind == Way::Whole || (way.kind == Way::Sectors && (way.mask >> sector & 1)))
          bytes[static_cast<std::size_t>(at)] = c.bytes[i];
      }
      break;
    }
    case DriveChange::Flush:
    case DriveChange::FlushFolder:
      break;
  }
}

DriveState Reachable(const DriveImage& image) {
  DriveState state;
  std::function<void(std::uint64_t, const std::string&)> walk = [&](std::uint64_t folder,
                                                                    const std::string& prefix) {
    auto entries = image.folders.find(folder);
    if (entries == image.folders.end()) return;
    for (const DriveImage::Entry& e : entries->second) {
      // An inode with no file contents is taken for a folder. It gets a key ending in a slash, so
      // that an empty folder still shows in the state.
      if (auto file = image.files.find(e.inode); file != image.files.end()) {
        state[prefix + e.name] = file->second;
      } else {
        state[prefix + e.name + "/"] = "";
        walk(e.inode, prefix + e.name + "/");
      }
    }
  };
  // Inode 1 is the root folder.
  walk(1, "");
  return state;
}

DriveState Made(const DriveImage& before, const std::vector<DriveChange>& journal,
                std::size_t at, const Ways& ways) {
  DriveImage image = before;
  for (std::size_t i = 0; i < at; ++i) {
    auto way = ways.find(i);
    Make(image, journal[i], way == ways.end() ? Way{} : way->second);
  }
  return Reachable(image);
}

// Each subset of the changes made, the others not.
void EverySubset(const std::vector<std::size_t>& changes,
                 const std::function<void(const Ways&)>& take) {
  if (changes.size() > kMostSubsets)
    throw std::runtime_error(std::to_string(changes.size()) + " changes left to a power cut");
  // A set bit keeps its change: of three changes, subset 5 (binary 101) leaves out only the
  // second. No changes at all still give one call, with everything made.
  for (unsigned subset = 0; subset < (1u << changes.size()); ++subset) {
    Ways ways;
    for (std::size_t i = 0; i < changes.size(); ++i)
      if ((subset >> i & 1) == 0) ways[changes[i]] = Way{Way::Not};
    take(ways);
  }
}

}  // namespace

const char* NameOf(Persistence model) {
  switch (model) {
    case Persistence::InOrder:
      return "in order";
    case Persistence::SizeBeforeData:
      return "size before data";
    case Persistence::TornSectors:
      return "torn sectors";
    case Persistence::AnySubset:
      return "any subset of writes";
    case Persistence::DirectoryEntries:
      return "directory entries";
  }
  return "";
}

std::vector<DriveState> CrashStates(const DriveImage& before,
                                    const std::vector<DriveChange>& journal, Persistence model) {
  // Many choices end in the same contents; the set keeps one of each.
  std::set<DriveState> states;
  // The cut runs from before the first change to after the last, so the untouched image and the
  // full replay are both included.
  for (std::size_t at = 0; at <= journal.size(); ++at) {
    auto take = [&](const Ways& ways) { states.insert(Made(before, journal, at, ways)); };
    take({});
    switch (model) {
      case Persistence::InOrder:
        break;
      case Persistence::SizeBeforeData: {
        // Of each file's unflushed changes, those from some point on keep
        // only their length.
        std::map<std::uint64_t, std::vector<std::size_t>> of_file;
        for (std::size_t i : Pending(journal, at, true)) of_file[journal[i].inode].push_back(i);
        for (const auto& [inode, changes] : of_file) {
          // With changes 4, 6 and 9 pending on one file, from = 1 makes 4 whole and 6 and 9 by
          // length alone; other files' changes stay whole.
          for (std::size_t from = 0; from < changes.size(); ++from) {
            Ways ways;
            for (std::size_t i = from; i < changes.size(); ++i) ways[changes[i]] = {Way::LengthOnly};
            take(ways);
          }
        }
        break;
      }
      case Persistence::TornSectors: {
        // The last change, a write, in part: each proper subset of its
        // sectors (for a long write, each sector alone and all but one).
        if (at == 0 || journal[at - 1].kind != DriveChange::Write) break;
        const int sectors = SectorsOf(journal[at - 1]);
        std::vector<unsigned> masks;
        if (sectors <= 8) {
          // Starts at 1 and stops short of the full mask, which is the whole write already taken
          // above. Two sectors give masks 1 and 2; one sector gives none.
          for (unsigned m = 1; m + 1 < (1u << sectors); ++m) masks.push_back(m);
        } else {
          for (int s = 0; s < sectors && s < 32; ++s) {
            masks.push_back(1u << s);
            masks.push_back(~(1u << s));
          }
        }
        for (unsigned mask : masks) take({{at - 1, Way{Way::Sectors, mask}}});
        break;
      }
      case Persistence::AnySubset:
        EverySubset(Pending(journal, at, true), take);
        break;
      case Persistence::DirectoryEntries:
        EverySubset(Pending(journal, at, false), take);
        break;
    }
  }
  return std::vector<DriveState>(states.begin(), states.end());
}

// Adds to the drive without clearing it, so whatever it already holds beside these paths stays.
void Restore(const DriveState& state, MemoryFileSystem& drive) {
  for (const auto& [path, bytes] : state) {
    if (!path.empty() && path.back() == '/') {
      drive.MakeDir(path.substr(0, path.size() - 1));
    } else {
      drive.Write(path, bytes);
    }
  }
}

}  // namespace zh::test
