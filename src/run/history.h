#ifndef SRC_RUN_HISTORY_H_
#define SRC_RUN_HISTORY_H_

#include <optional>
#include <string>
#include <vector>

#include "log/race_history.h"
#include "platform/platform.h"
#include "run/options.h"

namespace zh {

// The titles of the log's tracks that --show --history TRACK shows: the
// exact title first, then the first that contains TRACK (typed in UTF-8,
// matched in code page 437 first); every track without one.
std::vector<std::string> HistoryTracks(const std::vector<std::string>& titles,
                                       const std::optional<std::string>& track);

// Every track's history as the pages draw it (its newest kChartRaces
// races), when the log is built, there and started; shown says whether
// it is. histories holds those read before: a track with as many races
// as then is not read again. A failure says why the log could not be
// read, and leaves histories as they were.
LogFailure ReadHistories(FileSystem& fs, std::vector<TrackHistory>& histories, bool& shown);

// The page's part of the log for --show --html: every track's chart and
// drivers, then each driver's bests; nothing without a started log, and
// a line when it cannot be read.
void AppendHtmlHistories(FileSystem& fs, std::string& out);

// --show --history [TRACK] [--html | --json] in the current directory: reads the
// race log and writes nothing. Gives the exit status: 0, or 1 when there
// is no log, no track matches, or the log cannot be read.
int HistoryMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_HISTORY_H_
