#include "services/builtin_interpreter.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "services/dos_name.h"

namespace zh {

namespace {

constexpr char kBadCommand[] = "Bad command or file name";

struct DirCommand {
  Text pattern;
  Text output;
};

bool ParseDir(const Text& command, DirCommand& dir) {
  std::size_t gt = command.find('>');
  if (gt == Text::npos) return false;
  dir.output = TrimTrailing(TrimLeading(command.substr(gt + 1)));
  if (CheckName(dir.output, false) != 0) return false;
  Text words = command.substr(0, gt);
  for (char& c : words) {
    if (c == '\t') c = ' ';
  }
  words = TrimLeading(words);
  if (words.size() < 3 || UpperCaseAscii(words.substr(0, 3)) != "DIR") return false;
  words = words.substr(3);
  if (!words.empty() && words[0] != ' ' && words[0] != '/') return false;
  // The rest: one pattern and the switches /S and /B, attached or spaced.
  bool s = false, b = false;
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i] == ' ') {
      ++i;
    } else if (words[i] == '/') {
      char sw = i + 1 < words.size() ? static_cast<char>(words[i + 1] & ~0x20) : 0;
      if (sw == 'S') s = true;
      else if (sw == 'B') b = true;
      else return false;
      i += 2;
    } else {
      std::size_t end = words.find_first_of(" /", i);
      if (!dir.pattern.empty()) return false;
      dir.pattern = words.substr(i, end == Text::npos ? Text::npos : end - i);
      i = end == Text::npos ? words.size() : end;
    }
  }
  return s && b && !dir.pattern.empty() &&
         dir.pattern.find_first_of("\\:") == Text::npos;
}

// An entry with its sort key, the upper-cased name, made once.
struct Listed {
  Text key;
  Text name;
};

bool ListOrder(const Listed& a, const Listed& b) {
  int c = CompareText(a.key, b.key);
  return c != 0 ? c < 0 : CompareText(a.name, b.name) < 0;
}

Listed Keyed(Text&& name) {
  Text key = UpperCaseAscii(name);
  return Listed{std::move(key), std::move(name)};
}

// The directories entered so far: per device, their inodes, 8 bytes each,
// as a sorted run and a short unsorted tail that is merged in now and then.
class EnteredSet {
 public:
  // False when the directory was entered before.
  bool Insert(std::uint64_t device, std::uint64_t inode) {
    Inodes& set = devices_[device];
    auto sorted_end = set.inodes.begin() + static_cast<std::ptrdiff_t>(set.sorted);
    if (std::binary_search(set.inodes.begin(), sorted_end, inode) ||
        std::find(sorted_end, set.inodes.end(), inode) != set.inodes.end())
      return false;
    set.inodes.push_back(inode);
    if (set.inodes.size() - set.sorted >= kTail) {
      auto middle = set.inodes.begin() + static_cast<std::ptrdiff_t>(set.sorted);
      std::sort(middle, set.inodes.end());
      std::inplace_merge(set.inodes.begin(), middle, set.inodes.end());
      set.sorted = set.inodes.size();
    }
    return true;
  }

 private:
  static constexpr std::size_t kTail = 64;
  struct Inodes {
    std::vector<std::uint64_t> inodes;
    std::size_t sorted = 0;
  };
  std::map<std::uint64_t, Inodes> devices_;
};

class Lister {
 public:
  Lister(FileSystem& fs, Handle out, const Text& pattern)
      : fs_(fs), out_(out), pattern_(pattern) {
    buffer_.reserve(2 * kChunk);
  }

  bool Enter(Handle dir) {
    std::uint64_t device = 0, inode = 0;
    if (fs_.DirectoryIdentity(dir, device, inode) != OsResult::Ok) return false;
    return entered_.Insert(device, inode);
  }

  // Lists one directory, then each of its subdirectories in turn. Only the
  // entries of the directories on the current road are held.
  void Walk(Handle dir, const Text& prefix) {
    std::vector<DirEntry> entries;
    if (fs_.ReadDirectory(dir, entries) != OsResult::Ok) return;
    std::vector<Listed> subdirectories;
    std::vector<Listed> files;
    for (DirEntry& e : entries) {
      if (e.name[0] == '.') continue;
      bool file = e.kind == EntryKind::File && WildcardMatch(pattern_, e.name);
      if ((!file && e.kind != EntryKind::Directory) || !IsDosEntryName(e.name)) continue;
      (file ? files : subdirectories).push_back(Keyed(std::move(e.name)));
    }
    entries = std::vector<DirEntry>();
    std::sort(files.begin(), files.end(), ListOrder);
    for (const Listed& f : files) {
      buffer_ += prefix;
      buffer_ += f.name;
      buffer_ += "\r\n";
    }
    files = std::vector<Listed>();
    if (buffer_.size() >= kChunk) Write();
    std::sort(subdirectories.begin(), subdirectories.end(), ListOrder);
    for (const Listed& d : subdirectories) {
      Handle sub;
      if (fs_.OpenSubdirectory(dir, d.name, sub) != OsResult::Ok) continue;
      if (Enter(sub)) Walk(sub, prefix + d.name + "\\");
      fs_.CloseDirectory(sub);
    }
  }

  // False once a write has failed; the listing is then incomplete.
  bool Write() {
    if (failed_ || buffer_.empty()) return !failed_;
    std::size_t written = 0;
    OsResult r = fs_.Write(out_, position_, buffer_.data(), buffer_.size(), written);
    position_ += static_cast<std::int64_t>(written);
    buffer_.clear();
    if (r != OsResult::Ok || written == 0) failed_ = true;
    return !failed_;
  }

 private:
  // Lines go out in chunks, so the buffer stays the same size however big
  // the tree is.
  static constexpr std::size_t kChunk = 16 * 1024;
  FileSystem& fs_;
  Handle out_;
  Text pattern_;
  Text buffer_;
  std::int64_t position_ = 0;
  bool failed_ = false;
  EnteredSet entered_;
};

}  // namespace

Text RunBuiltInCommand(FileSystem& fs, const Text& command) {
  DirCommand dir;
  if (!ParseDir(command, dir)) return kBadCommand;
  Text output = CompleteName(dir.output).spelled;
  Handle out;
  if (fs.Create(output) != OsResult::Ok ||
      fs.Open(output, Access::Write, out) != OsResult::Ok)
    return "File creation error";
  fs.SetLength(out, 0);
  Handle root;
  if (fs.OpenDirectory("C:\\", root) == OsResult::Ok) {
    Lister lister(fs, out, dir.pattern);
    if (lister.Enter(root)) lister.Walk(root, "C:\\");
    fs.CloseDirectory(root);
    if (!lister.Write()) {
      // A listing cut short would drop tracks without a word; without a
      // listing the run ends with a report instead.
      fs.Close(out);
      fs.Remove(output);
      return "Insufficient disk space";
    }
  }
  fs.Close(out);
  return Text();
}

}  // namespace zh
