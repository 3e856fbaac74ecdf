#ifndef SRC_RUN_WATCH_H_
#define SRC_RUN_WATCH_H_

#include <string>

#include "run/watch_policy.h"

namespace zh {

// Watches the current directory and makes one normal run each time
// "results.txt" is written anew with bytes not yet entered. Ends on q,
// Ctrl-C or a signal to stop, with the terminal restored; gives 0, or 1
// when another watch is running in the directory.
int WatchMain(WatchCompanion* companion = nullptr);

// A status line on standard output; one that cannot be written is missed
// by no one.
void SayStatus(const std::string& line);

// The tool's lines for a companion mode: SayStatus, and standard error.
ModeLines StandardLines();

}  // namespace zh

#endif  // SRC_RUN_WATCH_H_
