#ifndef SRC_RUN_WATCH_H_
#define SRC_RUN_WATCH_H_

#include <string>

#include "platform/platform.h"
#include "services/text.h"

namespace zh {

// What runs beside the watch in its process (the serve): told once noticing
// has begun, after each run, and of tables written.
class WatchCompanion {
 public:
  virtual ~WatchCompanion() = default;
  // Noticing has begun; fs and observer are the watch's, for as long as it
  // lasts.
  virtual void Begin(FileSystem& fs, Observer& observer) = 0;
  // A run ended; track and record are the race it was given, null when the
  // results could not be read.
  virtual void RunEnded(const Text* track, const Text* record) = 0;
  // A table was written, or a look it asked for is due.
  virtual void TablesChanged() = 0;
  // Milliseconds until it wants to look without notice; -1 for never.
  virtual int LookInMs() = 0;
};

// Watches the current directory and makes one normal run each time
// "results.txt" is written anew with bytes not yet entered. Ends on q,
// Ctrl-C or a signal to stop, with the terminal restored; gives 0, or 1
// when another watch is running in the directory.
int WatchMain(WatchCompanion* companion = nullptr);

// A status line on standard output; one that cannot be written is missed
// by no one.
void SayStatus(const std::string& line);

// Whether a key ends a watch: q, Ctrl-C, Ctrl-D.
bool EndsWatch(char key);

}  // namespace zh

#endif  // SRC_RUN_WATCH_H_
