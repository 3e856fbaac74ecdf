// The text file reader on arbitrary bytes, against a plain reference of the
// line rules.
#include <vector>

#include "fuzz_support.h"
#include "services/files.h"

namespace {

// The line rules, written out plainly: the data ends at 1Ah; NULs vanish; a
// CR ends a line unless it follows an LF of the line; one LF after the
// ending CR belongs to the line end; a last line without an end counts.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::string line;
  bool in_line = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    in_line = true;
    if (c == '\0') continue;
    if (c == '\r' && (line.empty() || line.back() != '\n')) {
      lines.push_back(line);
      line.clear();
      in_line = false;
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
  }
  if (in_line) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto fs = zh::NewPosixFileSystem(zh::fuzz::ScratchDir());
  std::string bytes(reinterpret_cast<const char*>(data), size);
  zh::fuzz::WriteFile(zh::fuzz::ScratchDir() + "/T.TXT", bytes);
  zh::Files files(*fs);
  files.OpenFile("t.txt", 1, zh::FileMode::ForReading);
  std::vector<std::string> lines;
  std::vector<std::string> expected = ReferenceLines(bytes);
  try {
    while (!files.AtEndOfFile(1)) lines.push_back(files.ReadLine(1));
  } catch (const zh::Failure& f) {
    // Only a line longer than the longest text may fail.
    bool too_long = false;
    for (const auto& l : expected) too_long = too_long || l.size() > zh::kMaxTextLength;
    if (f.number != zh::kIllegalFunctionCall || !too_long) std::abort();
    files.CloseAllFiles();
    return 0;
  }
  files.CloseAllFiles();
  if (lines != expected) std::abort();
  return 0;
}
