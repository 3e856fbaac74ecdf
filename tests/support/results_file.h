#ifndef TESTS_SUPPORT_RESULTS_FILE_H_
#define TESTS_SUPPORT_RESULTS_FILE_H_

#include <string>
#include <vector>

namespace zh::test {

// The lines of a small race results file in the simulation's layout: the
// track on line 4, the weather on line 8, the average speed from column 67
// of line 13, the drivers' lines (name in columns 5 to 34, car and team in
// 35 to 64) and the best-lap line.
inline std::vector<std::string> ResultsLines(const std::string& track = "Laguna Ridge",
                                             const std::string& speed = "131.077",
                                             const std::string& driver = "Marco Vidal") {
  std::string average = "Winner's average race speed";
  average.resize(66, '.');
  return {"==========",
          "ZEL Racing Simulation - Race Results",
          "",
          track,
          "Race distance: 25 laps",
          "",
          "",
          "Sunny, 24 C",
          "",
          "Pos Driver",
          "---",
          "",
          average + "127.431 mph.",
          " 1  Marco Vidal                   Ferrano 412 / Scuderia V        25",
          " 2  Jan Kowalski                  Wilco FW16 / Team Wilco         25",
          "",
          driver + " Best Lap: 71.234 " + speed + "mph"};
}

inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace zh::test

#endif  // TESTS_SUPPORT_RESULTS_FILE_H_
