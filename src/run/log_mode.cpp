/*
 * Starts or stops the race log of the current directory. Stopping is a single call; starting first
 * reads the laps of the score tables when there is no log yet, and hands them to StartLog. Each
 * path ends in one message, which also gives the exit status.
 */
#include "run/log_mode.h"

#include <string>
#include <vector>

#include "base/entry_point.h"
#include "log/race_log.h"
#include "platform/platform.h"
#include "run/mode_output.h"
#include "run/fatal_error_report.h"
#include "run/show.h"

namespace zh {

namespace {

// The tables' laps, read as the view reads them: under the directory's
// shared lock, nothing written.
bool ReadTables(FileSystem& fs, std::vector<TableLaps>& laps, std::string& error) {
  // Declared before the hold, which refers to it, so it is destroyed after the hold.
  auto observer = NewObserver();
  SharedHold hold(*observer);
  Files files(fs);
  std::vector<ShownTable> tables;
  // Failures are caught here and not passed up, so that the files are closed and the lock let go
  // below whatever happened.
  const Caught caught = CatchAtEntry([&] {
    std::vector<Text> lines;
    tables = ReadShownTables(fs, files, hold, lines);
  });
  files.CloseAllFilesQuietly();
  hold.Release();
  if (caught.kind == Caught::Kind::Failure) error = ReportText(caught.failure);
  if (caught.kind == Caught::Kind::NoMemory) error = ErrorMessage(kOutOfStringSpace);
  if (caught.kind == Caught::Kind::Exception) error = caught.what;
  if (caught.kind == Caught::Kind::Interruption) error = "interrupted";
  // An empty error is what marks success, so the caller must pass it in empty.
  if (!error.empty()) return false;
  for (ShownTable& t : tables) laps.push_back({t.title, t.table_path, std::move(t.records)});
  return true;
}


}  // namespace

int LogMain(const Options& options) {
  if (!LogBuilt()) return ModeFailed("this build of zel-hisc has no race log");
  auto fs = NewFileSystem(".");
  if (!options.log_start) {
    LogFailure failure = StopLog(*fs);
    if (failure) return ModeFailed("the race log could not be stopped: " + failure.reason);
    return ModeSaid(std::string("The race log is stopped. ") + kLogName +
                " is kept; remove it to forget every race.\n");
  }
  std::vector<TableLaps> tables;
  std::string error;
  // Only a new log takes in the tables; reading them is for that alone.
  if (!LogPresent(*fs) && !ReadTables(*fs, tables, error))
    return ModeFailed("the tables could not be read: " + error);
  bool created = false;
  int taken_in = 0;
  // With a log already there, tables is empty here. created tells the two cases apart afterwards,
  // and taken_in is reported for a new log alone.
  LogFailure failure = StartLog(*fs, tables, created, taken_in);
  if (failure) return ModeFailed("the race log could not be started: " + failure.reason);
  if (!created) return ModeSaid(std::string("The race log in ") + kLogName + " is started.\n");
  return ModeSaid(std::string("The race log is started in ") + kLogName + ", with " +
              std::to_string(taken_in) + (taken_in == 1 ? " lap" : " laps") +
              " from the tables, of unknown date.\n");
}

}  // namespace zh
