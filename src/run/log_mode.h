#ifndef SRC_RUN_LOG_MODE_H_
#define SRC_RUN_LOG_MODE_H_

#include "run/options.h"

namespace zh {

// --log start and --log stop in the current directory. Start makes the log
// when there is none, taking in the laps the tables hold as races of
// unknown date; stop keeps the file. Says what was done on standard output,
// what failed on standard error. Gives the exit status: 0, or 1.
int LogMain(const Options& options);

}  // namespace zh

#endif  // SRC_RUN_LOG_MODE_H_
