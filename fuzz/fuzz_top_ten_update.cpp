// The top-ten update on arbitrary table bytes: the file length as the update
// promises, records after the tenth and trailing pieces untouched, at most
// ten reads and eleven writes (a full table's dropped record is kept as a
// spare until the places are written), and no record lost but the one
// dropped.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "scores/top_ten_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto fs = zh::NewPosixFileSystem(zh::fuzz::ScratchDir());
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string speed = zh::fuzz::TakePart(rest);
  const std::string& before = rest;
  const std::string path = zh::fuzz::ScratchDir() + "/T.HSC";
  zh::fuzz::WriteFile(path, before);

  zh::RaceSummary summary;
  summary.BestLapSpeedText = speed;
  summary.DriverName = "NEW";
  const zh::Text new_record = zh::BuildNewRecord(summary);
  zh::Text carried = new_record;
  zh::Files files(*fs);
  zh::ScoreTable table(files);
  table.Open("T.HSC");
  zh::UpdateTopTen(table, carried, 10);
  int reads = table.reads(), writes = table.writes();
  files.CloseAllFiles();
  std::string after = zh::fuzz::ReadFile(path);

  std::size_t n = before.size() / 75;
  std::size_t length = before.empty() ? 75 : n < 10 ? (n + 1) * 75 : before.size();
  if (after.size() != length || reads > 10 || writes > 11) std::abort();
  if (n >= 10 && after.substr(750) != before.substr(750)) std::abort();
  // The visited places and the new record, less the one carried out at the
  // end, are the places afterwards, in some order.
  std::size_t visited = std::min<std::size_t>(n, 10);
  std::vector<std::string> in, out;
  for (std::size_t i = 0; i < visited; ++i) in.push_back(before.substr(i * 75, 75));
  in.push_back(new_record);
  for (std::size_t i = 0; i < std::min<std::size_t>(after.size() / 75, 10); ++i)
    out.push_back(after.substr(i * 75, 75));
  if (n >= 10) out.push_back(carried);
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  if (in != out) std::abort();
  return 0;
}
