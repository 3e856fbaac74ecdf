#ifndef SRC_LOG_RACE_LOG_H_
#define SRC_LOG_RACE_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/log_store.h"
#include "platform/platform.h"
#include "race/race_summary.h"
#include "race/results_print.h"
#include "services/text.h"

namespace zh {

// The races a run could not log, kept beside the log for the next run.
constexpr char kPendingName[] = "ZEL-HISC.PND";

// How long a run waits for another program that holds the log: far less
// than a run waits for another run.
constexpr int kLogBusyMs = 200;

// The race a run entered, as the log keeps it. place is the row it took
// (0 for none); entered and results_time are seconds since 1970, 0 unknown.
LoggedRace RaceOfRun(const RaceSummary& summary, const Text& title, const Text& table_path,
                     Integer place, const ResultsPrint& print, std::int64_t results_time,
                     std::int64_t entered);

// A lap time in seconds ("71.508", "1:11.508") in milliseconds; 0 when it
// is not one.
std::int64_t LapMilliseconds(const Text& text);

// A table as the start of the log takes it in: its records as stored.
struct TableLaps {
  Text title;
  Text table_path;
  std::vector<Text> records;
};

// The laps of the tables as races of unknown date, each told from every
// other by where it stands.
std::vector<LoggedRace> TakenIn(const std::vector<TableLaps>& tables);

// The modification time of "results.txt", 0 when it cannot be told.
std::int64_t ResultsTime(FileSystem& fs);

// Whether the directory has a log file at all, started or stopped.
bool LogPresent(FileSystem& fs);
// The same, from the start directory's entries as the run last read them
// when it did (a run reads them to make its listing), so that a run
// without a log makes no call of the system for it; else as LogPresent.
bool LogMayBePresent(FileSystem& fs);

// Starts the log: makes it when there is none, taking in the tables' laps
// (taken_in counts them), and marks it started.
LogFailure StartLog(FileSystem& fs, const std::vector<TableLaps>& tables, bool& created,
                    int& taken_in);

// Opens the log as it stands, to read it: Missing when there is none.
std::unique_ptr<LogStore> OpenLog(FileSystem& fs, LogFailure& failure);

// Stops the log, keeping its file: runs no longer record their races.
// Missing when there is no log.
LogFailure StopLog(FileSystem& fs);

// What recording a run's race came to.
struct LogOutcome {
  bool started = false;        // the log is there and started (or could not be read)
  bool logged = false;         // the race is in the log now
  bool personal_best = false;  // the driver's best lap on the track so far
  int earlier = 0;             // races of earlier runs logged with it
  std::string line;            // what the screen says, "" for nothing
};

// Records the race when the log is started, with the races that earlier
// runs could not log, each once. A log that cannot take it keeps the race
// for the next run and says why in one line; nothing here raises.
// tell_best: whether to tell a personal best (only the watch is told it,
// and the look costs a run more than the race's own commit).
LogOutcome RecordRace(FileSystem& fs, const LoggedRace& race, bool tell_best = true);

}  // namespace zh

#endif  // SRC_LOG_RACE_LOG_H_
