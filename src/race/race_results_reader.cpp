#include "race/race_results_reader.h"

#include <vector>

namespace zh {

namespace {

constexpr char kResultsFile[] = "results.txt";
constexpr char kBestLapMark[] = "Best Lap:";

}  // namespace

void ReadRaceSummary(Files& files, RaceSummary& summary) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kResultsFile, number, FileMode::ForReading);
  // Line n of the file is entry n; entry 0 and entries past the end read as
  // empty. A full field writes more than 50 lines, so every line is kept.
  std::vector<Text> lines(1);
  std::size_t best_lap_line = 0;
  while (!files.AtEndOfFile(number)) {
    lines.push_back(files.ReadLine(number));
    if (Contains(lines.back(), kBestLapMark)) best_lap_line = lines.size() - 1;
  }
  files.CloseAllFiles();
  auto entry = [&](std::size_t n) { return n < lines.size() ? lines[n] : Text(); };

  summary.TrackName = entry(4);
  summary.WeatherText = entry(8);
  Text average = MidPart(entry(13), 67);
  summary.AverageSpeedText = LeftPart(average, TextLength(average) - 5);

  const Text best = entry(best_lap_line);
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
  for (;;) {
    Text line = files.ReadLine(number);
    if (Contains(line, summary.DriverName)) {
      summary.DriverDetail = TrimTrailing(MidPart(line, 35, 30));
      break;
    }
  }
  files.CloseAllFiles();
}

}  // namespace zh
