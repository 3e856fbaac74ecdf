#ifndef SRC_LOG_RACE_HISTORY_H_
#define SRC_LOG_RACE_HISTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "log/log_store.h"

namespace zh {

// A track's races as the history shows them.
struct TrackHistory {
  std::string track;
  std::size_t total = 0;               // races on the track
  std::vector<LoggedRace> races;       // the newest of them, newest first
  std::vector<bool> personal_best;     // beside races: the race of the driver's best lap
  std::vector<DriverSummary> drivers;  // best lap first; drivers without one last
};

// The history of a track from its races, newest first as the log gives
// them. A driver's personal best is the earliest race with the fastest lap.
TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> races);
// The same from the newest of the track's races and the drivers' lines the
// log gives for all of them.
TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> newest,
                       std::vector<DriverSummary> drivers);

// Seconds since 1970 as "YYYY-MM-DD HH:MM" (UTC); "" for 0.
std::string CivilTime(std::int64_t seconds);

// A lap in milliseconds as seconds with three places ("71.508"); "" for 0.
std::string LapText(std::int64_t ms);

}  // namespace zh

#endif  // SRC_LOG_RACE_HISTORY_H_
