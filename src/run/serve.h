#ifndef SRC_RUN_SERVE_H_
#define SRC_RUN_SERVE_H_

#include "run/options.h"

namespace zh {

// Serves the tables of the current directory over HTTP, read-only, on
// options.host and options.port, and tells the pages when a table changes;
// with Mode::Watch it is the watch too, in one process. Ends on q, Ctrl-C
// or a signal to stop; gives 0, or 1 when it cannot listen, the build has
// no server, or the watch cannot begin.
int ServeMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_SERVE_H_
