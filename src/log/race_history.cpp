/*
 * Turns a track's logged races into what a history shows: drivers ranked by best lap, a flag
 * beside each race that holds its driver's best, and times as text. ReadHistory fetches races and
 * driver lines from the store and joins them in the three-argument HistoryOf. The two-argument one
 * needs no store and tallies the drivers from the races themselves. Nothing is kept between calls.
 */
#include "log/race_history.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace zh {

namespace {

// Best lap first; drivers without one last.
void SortDrivers(std::vector<DriverSummary>& drivers) {
  std::stable_sort(drivers.begin(), drivers.end(),
                   [](const DriverSummary& a, const DriverSummary& b) {
                     // A best of 0 means no lap time, so it is settled first; compared as a number
                     // it would rank ahead of every real lap.
                     if ((a.best_ms == 0) != (b.best_ms == 0)) return b.best_ms == 0;
                     if (a.best_ms != b.best_ms) return a.best_ms < b.best_ms;
                     return a.driver < b.driver;
                   });
}

}  // namespace

TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> newest,
                       std::vector<DriverSummary> drivers) {
  TrackHistory h;
  h.track = track;
  h.races = std::move(newest);
  h.drivers = std::move(drivers);
  std::map<std::string, const DriverSummary*> of;
  for (const DriverSummary& d : h.drivers) {
    of[d.driver] = &d;
    h.total += static_cast<std::size_t>(d.races);
  }
  h.personal_best.assign(h.races.size(), false);
  for (std::size_t i = 0; i < h.races.size(); ++i) {
    const LoggedRace& r = h.races[i];
    auto it = of.find(r.driver);
    // Matched by print, not by lap time, so of two equal laps only one is flagged. When the best
    // race is not among those held, the driver gets no flag.
    h.personal_best[i] = it != of.end() && it->second->best_ms > 0 && r.lap_ms > 0 &&
                         r.print_hash == it->second->best_hash &&
                         r.print_length == it->second->best_length;
  }
  // Sorted only after the last lookup: the map points into h.drivers, and sorting moves other
  // drivers' lines under those pointers.
  SortDrivers(h.drivers);
  return h;
}

TrackHistory HistoryOf(const std::string& track, std::vector<LoggedRace> races) {
  TrackHistory h;
  h.track = track;
  h.total = races.size();
  h.races = std::move(races);
  h.personal_best.assign(h.races.size(), false);
  struct Tally {
    int races = 0, timed = 0;
    std::int64_t sum = 0, best = 0, last = 0;
    std::size_t best_at = 0;
  };
  std::map<std::string, Tally> tallies;
  // Oldest first, so that of equal laps the earlier is the best.
  for (std::size_t i = h.races.size(); i-- > 0;) {
    const LoggedRace& r = h.races[i];
    Tally& t = tallies[r.driver];
    ++t.races;
    if (r.lap_ms <= 0) continue;
    ++t.timed;
    t.sum += r.lap_ms;
    t.last = r.lap_ms;
    // Strictly less, so a later equal lap does not take over: with 71508, 72000, 71508 newest
    // first, best_at stays 2.
    if (t.best == 0 || r.lap_ms < t.best) {
      t.best = r.lap_ms;
      t.best_at = i;
    }
  }
  for (const auto& [driver, t] : tallies) {
    // Averaged over timed races only, rounded down: 71508 and 71509 give 71508.
    DriverSummary d{driver, t.races, t.best, t.timed > 0 ? t.sum / t.timed : 0, t.last};
    if (t.best > 0) {
      h.personal_best[t.best_at] = true;
      d.best_length = h.races[t.best_at].print_length;
      d.best_hash = h.races[t.best_at].print_hash;
    }
    h.drivers.push_back(d);
  }
  SortDrivers(h.drivers);
  return h;
}

LogFailure ReadHistory(LogStore& store, const std::string& track, std::size_t newest,
                       TrackHistory& history) {
  std::vector<LoggedRace> races;
  std::vector<DriverSummary> drivers;
  LogFailure failure = store.TrackRaces(track, newest, races);
  if (!failure) failure = store.TrackDrivers(track, drivers);
  if (failure) return failure;
  history = HistoryOf(track, std::move(races), std::move(drivers));
  // With as many races held as the drivers' lines count, none is older and best_before_ms stays 0.
  if (history.races.size() >= history.total) return {};
  return store.BestOfOlder(track, newest, history.best_before_ms);
}

std::string CivilTime(std::int64_t seconds) {
  if (seconds == 0) return "";
  // Days to a civil date (proleptic Gregorian), as in H. Hinnant's
  // chrono-compatible algorithms.
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // Division truncates toward zero, so second -1 leaves rest -1 on day 0; this makes it 86399 on
  // day -1, 1969-12-31 23:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01, which puts the leap day at the end of a year.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year begun the March before. Day 0 gives yoe 369, era 4,
  // doy 306, mp 10, so m is 1 and y is 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60));
  return text;
}

std::string LapText(std::int64_t ms) {
  if (ms <= 0) return "";
  char text[32];
  // Padded to three places, as 71058 is 71.058, not 71.58.
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace zh
