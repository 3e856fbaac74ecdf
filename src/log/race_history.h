#ifndef SRC_LOG_RACE_HISTORY_H_
#define SRC_LOG_RACE_HISTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "log/log_store.h"

namespace zh {

// A driver's line in a track's history: over the races with a lap time.
struct DriverSummary {
  std::string driver;
  int races = 0;
  std::int64_t best_ms = 0, average_ms = 0, last_ms = 0;  // 0: no lap time
};

// A track's races as the history shows them.
struct TrackHistory {
  std::string track;
  std::vector<LoggedRace> races;     // newest first
  std::vector<bool> personal_best;   // beside races: the race of the driver's best lap
  std::vector<DriverSummary> drivers;  // best lap first; drivers without one last
};

// The history of a track from its races, newest first as the log gives
// them. A driver's personal best is the earliest race with the fastest lap.
TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> races);

// Seconds since 1970 as "YYYY-MM-DD HH:MM" (UTC); "" for 0.
std::string CivilTime(std::int64_t seconds);

// A lap in milliseconds as seconds with three places ("71.508"); "" for 0.
std::string LapText(std::int64_t ms);

}  // namespace zh

#endif  // SRC_LOG_RACE_HISTORY_H_
