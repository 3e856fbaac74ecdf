#ifndef SRC_RUN_SHOW_H_
#define SRC_RUN_SHOW_H_

#include "run/options.h"

namespace zh {

// The read-only view of the tables, in the current directory: every
// catalogued track's table, or the one of options.track, in the form asked
// for. Writes no file. Gives the exit status: 0, or 1 when the track or its
// table is not there or reading failed.
int ShowMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_SHOW_H_
