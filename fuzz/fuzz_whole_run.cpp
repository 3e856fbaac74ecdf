// A whole run in a scratch directory from arbitrary results, track data and
// table bytes: no crash, no listing left behind, nothing written but the
// catalogue and the track's table.
#include <filesystem>
#include <set>

#include "fuzz_support.h"
#include "run/fatal_error_report.h"
#include "run/main_sequence.h"

namespace {

class QuietTerminal : public zh::Terminal {
 public:
  bool StdinIsConsole() override { return false; }
  bool StdoutIsConsole() override { return false; }
  zh::OsResult WriteStdout(const std::string&) override { return zh::OsResult::Ok; }
  void Size(int& c, int& r) override { c = 80, r = 25; }
  bool Utf8() override { return true; }
  void WaitForKey() override {}
  bool ControlSequences() override { return false; }
  void EndBySignal(int) override {}
};

// With an empty environment and a Run that fails with Other, nothing the fuzzed input asks of the
// interpreter starts a process.
class NoComspec : public zh::Interpreter {
 public:
  std::vector<std::string> Environment() override { return {}; }
  zh::OsResult Run(const std::string&, const std::vector<std::string>&) override {
    return zh::OsResult::Other;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string dir = zh::fuzz::ScratchDir() + "/run";
  // Each input starts from an empty tree, so a catalogue or table left by the previous one can't
  // change the result.
  fs::remove_all(dir);
  fs::create_directories(dir + "/TRACKS");
  std::string rest(reinterpret_cast<const char*>(data), size);
  // Each TakePart cuts rest at the next separator: input with one separator fills results.txt and
  // A.TXT and leaves A.HSC and B.TXT empty, while with more than three B.TXT keeps the extra
  // separators.
  zh::fuzz::WriteFile(dir + "/results.txt", zh::fuzz::TakePart(rest));
  zh::fuzz::WriteFile(dir + "/TRACKS/A.TXT", zh::fuzz::TakePart(rest));
  zh::fuzz::WriteFile(dir + "/TRACKS/A.HSC", zh::fuzz::TakePart(rest));
  zh::fuzz::WriteFile(dir + "/TRACKS/B.TXT", rest);

  auto files_system = zh::NewPosixFileSystem(dir);
  NoComspec interpreter;
  QuietTerminal terminal;
  {
    // Scoped so that the Program is destroyed before the tree is checked; an exception other than
    // a Failure is not caught and ends the fuzzing as a crash.
    zh::Program program(*files_system, interpreter, terminal);
    try {
      zh::RunMainSequence(program);
      zh::NormalEnd(program);
    } catch (const zh::Failure& failure) {
      zh::FatalErrorReport(program, failure);
    }
  }
  // The recursive walk yields folders too, hence TRACKS itself; B.HSC is not seeded above, but the
  // run may create it.
  static const std::set<std::string> allowed = {"results.txt",  "TRACKS",       "TRACKS/A.TXT",
                                                "TRACKS/A.HSC", "TRACKS/B.TXT", "TRACKS/B.HSC",
                                                "ZEL-HISC.D01"};
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (allowed.count(fs::relative(e.path(), dir).string()) == 0) std::abort();
  }
  return 0;
}
