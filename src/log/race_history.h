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
  // The track's best lap over its races older than those held; 0 none.
  std::int64_t best_before_ms = 0;
};

// The history of a track from its races, newest first as the log gives
// them. A driver's personal best is the earliest race with the fastest lap.
TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> races);
// The same from the newest of the track's races and the drivers' lines the
// log gives for all of them.
TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> newest,
                       std::vector<DriverSummary> drivers);

// The history of a track as the log holds it: its newest races (all when
// newest is 0), the drivers' lines over every race, and the best lap of
// the races older than those read.
LogFailure ReadHistory(LogStore& store, const std::string& track, std::size_t newest,
                       TrackHistory& history);

// Seconds since 1970 as "YYYY-MM-DD HH:MM" (UTC); "" for 0.
std::string CivilTime(std::int64_t seconds);

// A lap in milliseconds as seconds with three places ("71.508"); "" for 0.
std::string LapText(std::int64_t ms);

}  // namespace zh

#endif  // SRC_LOG_RACE_HISTORY_H_
