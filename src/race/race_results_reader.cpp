#include "race/race_results_reader.h"

namespace zh {

namespace {

constexpr char kResultsFile[] = "results.txt";
constexpr char kBestLapMark[] = "Best Lap:";

}  // namespace

void ReadRaceSummary(Files& files, RaceSummary& summary) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kResultsFile, number, FileMode::ForReading);
  // Line n of the file is entry n; entries past the end read as empty. A
  // full field writes more than 50 lines, so every line is read; only the
  // lines used are kept, so a file of any size takes the same memory.
  const Text best_lap_mark = kBestLapMark;
  Text track, weather, average_line, best, line;
  std::size_t n = 0;
  while (!files.AtEndOfFile(number)) {
    files.ReadLine(number, line);
    ++n;
    if (n == 4) track = line;
    if (n == 8) weather = line;
    if (n == 13) average_line = line;
    if (Contains(line, best_lap_mark)) best = line;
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
