// The race results reader on arbitrary file contents: it fills the summary
// or fails with "Illegal function call", nothing else.
#include "fuzz_support.h"
#include "race/race_results_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto fs = zh::NewPosixFileSystem(zh::fuzz::ScratchDir());
  zh::fuzz::WriteFile(zh::fuzz::ScratchDir() + "/results.txt",
                      std::string(reinterpret_cast<const char*>(data), size));
  zh::Files files(*fs);
  zh::RaceSummary summary;
  try {
    zh::ReadRaceSummary(files, summary);
    zh::FindDriverDetail(files, summary);
  } catch (const zh::Failure& f) {
    if (f.number != zh::kIllegalFunctionCall) std::abort();
  }
  files.CloseAllFilesQuietly();
  return 0;
}
