#include "services/builtin_interpreter.h"

#include <algorithm>
#include <functional>

#include "base/ascii.h"
#include "services/dos_name.h"
#include "services/failure.h"
#include "services/tree_listing.h"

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

// Ends the run for a walk that could not see the whole tree: out of
// descriptors or memory, or a folder the system could not read.
[[noreturn]] void RaiseUnlisted(OsResult r, Site where) {
  Raise(r == OsResult::NoHandles  ? kTooManyFiles
        : r == OsResult::NoMemory ? kOutOfMemory
                                  : kDeviceIoError,
        where);
}

}  // namespace

bool IsBuiltInCommand(const Text& command) {
  DirCommand dir;
  return ParseDir(command, dir);
}

Text RunBuiltInCommand(FileSystem& fs, const Text& command, Site where) {
  DirCommand dir;
  if (!ParseDir(command, dir)) return kBadCommand;
  Text output = CompleteName(dir.output, fs.CurrentDirectory()).spelled;
  Handle handle;
  OsResult made = fs.Create(output);
  if (made == OsResult::Ok) made = fs.Open(output, Access::Write, handle);
  if (ShortOf(made)) RaiseUnlisted(made, where);
  if (made != OsResult::Ok) return "File creation error";
  OwnedFile out(fs, handle);
  // The listing is cut to what was written once it is written, not to
  // nothing first: ext4 writes a file cut to nothing out at its close,
  // and the listing is removed moments later.
  std::int64_t end = 0;
  Handle root;
  OsResult opened = fs.OpenDirectory(fs.CurrentDirectory(), root);
  OsResult unlisted = opened == OsResult::Ok || PassedOver(opened) ? OsResult::Ok : opened;
  if (opened == OsResult::Ok) {
    bool written = true;
    ListingWriter to_file = [&fs, &out, &end](std::int64_t position, const char* data,
                                              std::size_t count, std::size_t& wrote) {
      OsResult r = fs.Write(out.get(), position, data, count, wrote);
      end = std::max(end, position + static_cast<std::int64_t>(wrote));
      return r;
    };
    unlisted = ListTree(fs, OwnedDirectory(fs, root), &to_file, dir.pattern, nullptr, &written);
    if (unlisted == OsResult::Ok && !written) {
      // A listing cut short would drop tracks without a word; without a
      // listing the run ends with a report instead.
      out.Close();
      fs.Remove(output);
      return "Insufficient disk space";
    }
  }
  fs.SetLength(out.get(), end);
  out.Close();
  // A walk that could not see the whole tree leaves no listing.
  if (unlisted != OsResult::Ok) {
    fs.Remove(output);
    RaiseUnlisted(unlisted, where);
  }
  return Text();
}

void ListMatchingFiles(FileSystem& fs, const Text& pattern,
                       const std::function<void(const Text&)>& each_line, Site where) {
  Handle root;
  OsResult opened = fs.OpenDirectory(fs.CurrentDirectory(), root);
  if (opened != OsResult::Ok && !PassedOver(opened)) RaiseUnlisted(opened, where);
  if (opened != OsResult::Ok) return;
  OsResult unlisted = ListTree(fs, OwnedDirectory(fs, root), nullptr, pattern, &each_line, nullptr);
  if (unlisted != OsResult::Ok) RaiseUnlisted(unlisted, where);
}

}  // namespace zh
