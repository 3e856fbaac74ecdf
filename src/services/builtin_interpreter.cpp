#include "services/builtin_interpreter.h"

#include <algorithm>
#include <functional>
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
      if (sw == 'S')
        s = true;
      else if (sw == 'B')
        b = true;
      else
        return false;
      i += 2;
    } else {
      std::size_t end = words.find_first_of(" /", i);
      if (!dir.pattern.empty()) return false;
      dir.pattern = words.substr(i, end == Text::npos ? Text::npos : end - i);
      i = end == Text::npos ? words.size() : end;
    }
  }
  return s && b && !dir.pattern.empty() && dir.pattern.find_first_of("\\:") == Text::npos;
}

// An entry with its sort key, the upper-cased name, made once.
struct Listed {
  Text key;
  Text name;
  bool link = false;
};

bool ListOrder(const Listed& a, const Listed& b) {
  int c = CompareText(a.key, b.key);
  return c != 0 ? c < 0 : CompareText(a.name, b.name) < 0;
}

Listed Keyed(Text&& name, bool link) {
  Text key = UpperCaseAscii(name);
  return Listed{std::move(key), std::move(name), link};
}

// Lists the tree depth first. Real directories form a tree, so the walk
// enters each of them once; what it holds at any time is the entries of the
// directories on the current road, and nothing per directory passed:
// - a symbolic link whose target the walk reaches by itself (inside the
//   start directory, on a road of listed names) is passed over, and that
//   directory is listed under its real name;
// - a link that leads elsewhere is followed once: its target's real path is
//   kept, and links into it, or it reached again, are passed over;
// - a directory that is one of its own ancestors (a bind mount) is not
//   entered again.
class Lister {
 public:
  // The lines go to the file out, or, given each_line, to it alone.
  Lister(FileSystem& fs, Handle out, const Text& pattern,
         const std::function<void(const Text&)>* each_line = nullptr)
      : fs_(fs), out_(out), pattern_(pattern), each_line_(each_line) {
    buffer_.reserve(2 * kChunk);
  }

  void Start(Handle root) {
    root_ = root;
    if (fs_.RealPath(root, root_real_) != OsResult::Ok) root_real_.clear();
    Walk(root, "C:\\", root_real_);
  }

  // False once a write has failed; the listing is then incomplete.
  bool Write() {
    if (each_line_ != nullptr) {
      // Lines end as a text file's lines do: at CR, with the LF after it.
      for (std::size_t at = 0; at < buffer_.size();) {
        std::size_t cr = std::min(buffer_.find('\r', at), buffer_.size());
        (*each_line_)(buffer_.substr(at, cr - at));
        at = cr + 1;
        if (at < buffer_.size() && buffer_[at] == '\n') ++at;
      }
      buffer_.clear();
      return true;
    }
    if (failed_ || buffer_.empty()) return !failed_;
    std::size_t written = 0;
    OsResult r = fs_.Write(out_, position_, buffer_.data(), buffer_.size(), written);
    position_ += static_cast<std::int64_t>(written);
    buffer_.clear();
    if (r != OsResult::Ok || written == 0) failed_ = true;
    return !failed_;
  }

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  // Lists one directory, then each of its subdirectories in turn. real is
  // the directory's real path, empty when it is not known.
  void Walk(Handle dir, const Text& prefix, const Text& real) {
    Identity id;
    if (fs_.DirectoryIdentity(dir, id.first, id.second) != OsResult::Ok) return;
    if (std::find(road_.begin(), road_.end(), id) != road_.end()) return;
    road_.push_back(id);
    std::vector<Listed> subdirectories;
    {
      std::vector<DirEntry> entries;
      if (fs_.ReadDirectory(dir, entries) != OsResult::Ok) {
        road_.pop_back();
        return;
      }
      std::vector<Listed> files;
      for (DirEntry& e : entries) {
        if (e.name[0] == '.') continue;
        bool file = e.kind == EntryKind::File && WildcardMatch(pattern_, e.name);
        if ((!file && e.kind != EntryKind::Directory) || !IsDosEntryName(e.name)) continue;
        (file ? files : subdirectories).push_back(Keyed(std::move(e.name), e.link));
      }
      std::sort(files.begin(), files.end(), ListOrder);
      for (const Listed& f : files) {
        buffer_ += prefix;
        buffer_ += f.name;
        buffer_ += "\r\n";
      }
      if (buffer_.size() >= kChunk) Write();
    }
    std::sort(subdirectories.begin(), subdirectories.end(), ListOrder);
    for (const Listed& d : subdirectories) {
      Handle sub;
      if (fs_.OpenSubdirectory(dir, d.name, sub) != OsResult::Ok) continue;
      Text sub_real;
      bool enter = true;
      if (d.link) {
        if (fs_.RealPath(sub, sub_real) != OsResult::Ok) sub_real.clear();
        enter = sub_real.empty() || (!ReachedByTheWalk(sub_real) && !WithinFollowed(sub_real));
        if (enter && !sub_real.empty()) followed_.push_back(sub_real);
      } else if (!real.empty()) {
        sub_real = real + "/" + d.name;
        enter = std::find(followed_.begin(), followed_.end(), sub_real) == followed_.end();
      }
      if (enter) Walk(sub, prefix + d.name + "\\", sub_real);
      fs_.CloseDirectory(sub);
    }
    road_.pop_back();
  }

  // Whether the walk reaches the directory of this real path by its own
  // road: inside the start directory, through names it lists and opens.
  bool ReachedByTheWalk(const Text& real) {
    if (root_real_.empty()) return false;
    if (real == root_real_) return true;
    if (real.compare(0, root_real_.size() + 1, root_real_ + "/") != 0) return false;
    Text rest = real.substr(root_real_.size() + 1);
    Handle at = root_;
    bool reached = true;
    for (std::size_t begin = 0; reached && begin <= rest.size();) {
      std::size_t end = std::min(rest.find('/', begin), rest.size());
      Text name = rest.substr(begin, end - begin);
      Handle next;
      reached = !name.empty() && name[0] != '.' && IsDosEntryName(name) &&
                fs_.OpenSubdirectory(at, name, next) == OsResult::Ok;
      if (at != root_) fs_.CloseDirectory(at);
      at = reached ? next : root_;
      begin = end + 1;
    }
    if (at != root_) fs_.CloseDirectory(at);
    return reached;
  }

  // Whether the real path is a followed link's target or lies within one.
  bool WithinFollowed(const Text& real) const {
    for (const Text& f : followed_) {
      if (real == f || real.compare(0, f.size() + 1, f + "/") == 0) return true;
    }
    return false;
  }

  // Lines go out in chunks, so the buffer stays the same size however big
  // the tree is.
  static constexpr std::size_t kChunk = 16 * 1024;
  FileSystem& fs_;
  Handle out_;
  Text pattern_;
  const std::function<void(const Text&)>* each_line_;
  Text buffer_;
  std::int64_t position_ = 0;
  bool failed_ = false;
  Handle root_ = -1;
  Text root_real_;
  std::vector<Identity> road_;  // the directories from the root to here
  std::vector<Text> followed_;  // real paths of the links' targets followed
};

}  // namespace

Text RunBuiltInCommand(FileSystem& fs, const Text& command) {
  DirCommand dir;
  if (!ParseDir(command, dir)) return kBadCommand;
  Text output = CompleteName(dir.output).spelled;
  Handle out;
  if (fs.Create(output) != OsResult::Ok || fs.Open(output, Access::Write, out) != OsResult::Ok)
    return "File creation error";
  fs.SetLength(out, 0);
  Handle root;
  if (fs.OpenDirectory("C:\\", root) == OsResult::Ok) {
    Lister lister(fs, out, dir.pattern);
    lister.Start(root);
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

void ListMatchingFiles(FileSystem& fs, const Text& pattern,
                       const std::function<void(const Text&)>& each_line) {
  Handle root;
  if (fs.OpenDirectory("C:\\", root) != OsResult::Ok) return;
  Lister lister(fs, -1, pattern, &each_line);
  lister.Start(root);
  fs.CloseDirectory(root);
  lister.Write();
}

}  // namespace zh
