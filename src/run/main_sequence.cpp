#include "run/main_sequence.h"

#include <chrono>

#include "base/interruption.h"
#include "league/joined_league.h"
#include "log/race_log.h"
#include "race/race_results_reader.h"
#include "race/race_statistics.h"
#include "scores/score_record.h"
#include "scores/score_table.h"
#include "scores/top_ten_listing.h"
#include "scores/top_ten_update.h"
#include "tracks/track_catalogue_builder.h"
#include "tracks/track_lookup.h"

namespace zh {

bool ResultsFilePresent(Files& files, const Text& name) {
  FileNumber number = files.LowestFreeNumber();
  // Opening for records creates a missing file, so a length of zero covers both the missing and
  // the empty case.
  files.OpenFile(name, number, FileMode::ForRecords);
  bool present = files.FileLength(number) > 0;
  files.CloseFile(number);
  if (!present) files.DeleteFile(name);
  return present;
}

Text NoTableLine(const Text& TrackName) {
  return "No table for '" + TrackName + "' in the catalogue: the race is not entered.";
}

void RunMainSequence(Program& program) {
  // Two runs in one directory would collide on the listing, the catalogue
  // and the table.
  program.files.LockDrive();
  program.console.ClearScreen();
  program.TopCount = 10;
  if (!ResultsFilePresent(program.files, "results.txt")) return;
  // An interruption takes effect between the stages, never while one of
  // them is changing a file.
  HonourInterruption();

  BuildTrackCatalogue(program.files, program.commands);
  HonourInterruption();
  // The watch that started the run enters what the run read, which may not
  // be what it saw: results rewritten while the folders were listed. They
  // are known when they were the same before and after they were read.
  // The log tells one race from another by the same print.
  const bool logging = program.log && LogMayBePresent(program.fs);
  ResultsPrint before, after;
  const bool steady =
      (program.for_watch || logging) && LookAtResults(program.fs, before) == ResultsLook::Steady;
  ReadRaceSummary(program.files, program.summary);
  FindDriverDetail(program.files, program.summary);
  program.results_known = steady && before.length > 0 &&
                          LookAtResults(program.fs, after) == ResultsLook::Steady &&
                          after == before;
  if (program.results_known) program.results_read = before;
  program.CarriedRecord = BuildNewRecord(program.summary);
  program.NewRecord = program.CarriedRecord;
  if (!FindScoreTablePath(program.files, program.summary.TrackName, program.ScoreTablePath,
                          &program.TrackTitle)) {
    program.files.CloseAllFiles();
    // A race left out without a word reads as a lap kept: the screen says
    // so, naming the track as the results give it. Nothing is written.
    program.NoTable = true;
    program.console.PrintText(NoTableLine(program.summary.TrackName));
    program.console.EndLine();
    return;
  }
  HonourInterruption();

  ScoreTable table(program.files);
  table.Open(program.ScoreTablePath);
  UpdateTopTen(table, program.CarriedRecord, program.TopCount);
  ListTopTen(program.console, table, program.NewRecord, program.summary.TrackName, program.TopCount,
             program.Highlighted, program.Placement);
  PrintRaceStatistics(program.console, program.summary, program.Placement, program.TopCount);
  program.files.CloseAllFiles();
  if (logging) LogTheRace(program);
  // The league takes its races from the log, after the log has the race.
  if (logging && LeagueMayBeJoined(program.fs)) {
    const PublishOutcome published = PublishWaiting(program.fs);
    if (!published.line.empty()) {
      program.console.PrintText(published.line);
      program.console.EndLine();
    }
  }
}

void LogTheRace(Program& program) {
  // The table is on the disk: whatever the log does now cannot cost the lap.
  if (!program.results_known) {
    program.logged.started = true;
    program.logged.line = "The race could not be logged: the results changed while they were read.";
  } else {
    const std::int64_t entered = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    program.logged = RecordRace(
        program.fs,
        RaceOfRun(program.summary, program.TrackTitle, program.ScoreTablePath, program.Placement,
                  program.results_read, ResultsTime(program.fs), entered),
        program.for_watch);
  }
  if (!program.logged.line.empty()) {
    program.console.PrintText(program.logged.line);
    program.console.EndLine();
  }
}

RunOutcome OutcomeOf(const Program& program, int error_number) {
  RunOutcome outcome;
  outcome.error_number = error_number;
  outcome.table_changed = error_number != 0 && program.files.RecordsWritten();
  outcome.no_table = program.NoTable;
  outcome.personal_best = program.logged.logged && program.logged.personal_best;
  if (program.results_known) {
    outcome.results_length = program.results_read.length;
    outcome.results_hash = program.results_read.hash;
  }
  return outcome;
}

}  // namespace zh
