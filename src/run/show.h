#ifndef SRC_RUN_SHOW_H_
#define SRC_RUN_SHOW_H_

#include <vector>

#include "platform/platform.h"
#include "run/options.h"
#include "run/show_formats.h"
#include "services/files.h"

namespace zh {

// The read-only view of the tables, in the current directory: every
// catalogued track's table, or the one of options.track, in the form asked
// for. Writes no file. Gives the exit status: 0, or 1 when the track or its
// table is not there or reading failed.
int ShowMain(const Options& options);

// Every catalogued track's table, records as stored, in catalogue order,
// read as the view reads them: under the directory's shared lock, taken
// in hold (waited for as a run waits) and let go once read, with nothing
// written. lines gets the catalogue's lines, tracks without a table among
// them. Raises what reading raises, hold still held: the caller closes its
// files before the hold lets go.
std::vector<ShownTable> ReadShownTables(FileSystem& fs, Files& files, SharedHold& hold,
                                        std::vector<Text>& lines);

}  // namespace zh

#endif  // SRC_RUN_SHOW_H_
