#include "race/race_results_reader.h"

#include <cstring>
#include <string_view>

namespace zh {

namespace {

constexpr char kResultsFile[] = "results.txt";
constexpr char kBestLapMark[] = "Best Lap:";

// Whether a line holds the best-lap mark. Each place of the mark's last byte
// (a colon, rare in a line) is found by the library's vector search and the
// bytes before it compared, instead of comparing at each of its first letter.
bool HoldsMark(const Text& line, std::string_view mark) {
  const std::size_t n = mark.size();
  if (line.size() < n) return false;
  const char* const first = line.data() + n - 1;
  const char* const end = line.data() + line.size();
  for (const char* p = first; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, mark[n - 1], static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (std::memcmp(p + 1 - n, mark.data(), n - 1) == 0) return true;
  }
  return false;
}

}  // namespace

void ReadRaceSummary(Files& files, RaceSummary& summary) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kResultsFile, number, FileMode::ForReading);
  // Line n of the file is entry n; entries past the end read as empty. A
  // full field writes more than 50 lines, so every line is read; only the
  // lines used are kept, so a file of any size takes the same memory.
  const std::string_view best_lap_mark = kBestLapMark;
  Text track, weather, average_line, best, line;
  std::size_t n = 0;
  while (!files.AtEndOfFile(number)) {
    files.ReadLine(number, line);
    ++n;
    if (n == 4) track = line;
    if (n == 8) weather = line;
    if (n == 13) average_line = line;
    if (HoldsMark(line, best_lap_mark)) best = line;
  }
  files.CloseAllFiles();

  summary.TrackName = track;
  summary.WeatherText = weather;
  Text average = MidPart(average_line, 67);
  summary.AverageSpeedText = LeftPart(average, TextLength(average) - 5);

  Text rest = TrimLeading(MidPart(best, FindText(best, ":") + 1));
  Integer blank = FindText(rest, " ");
  summary.BestLapTimeText = LeftPart(rest, blank - 1);
  Text speed = MidPart(rest, blank + 1);
  summary.BestLapSpeedText = LeftPart(speed, FindText(speed, "m") - 1);
  summary.DriverName = LeftPart(best, FindText(best, "Best Lap") - 2);
}

void FindDriverDetail(Files& files, RaceSummary& summary) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kResultsFile, number, FileMode::ForReading);
  // No end test: DriverName leads the best-lap line, which ends the search
  // at the latest.
  Text line;
  for (;;) {
    files.ReadLine(number, line);
    if (Contains(line, summary.DriverName)) {
      summary.DriverDetail = TrimTrailing(MidPart(line, 35, 30));
      break;
    }
  }
  files.CloseAllFiles();
}

}  // namespace zh
