#ifndef SRC_RUN_WATCH_POLICY_H_
#define SRC_RUN_WATCH_POLICY_H_

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/entry_point.h"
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
  // results could not be read; personal_best when the run logged it as
  // the driver's best lap on the track so far.
  virtual void RunEnded(const Text* track, const Text* record, bool personal_best) = 0;
  // A table was written, or a look it asked for is due.
  virtual void TablesChanged() = 0;
  // Milliseconds until it wants to look without notice; -1 for never.
  virtual int LookInMs() = 0;
};

// Where a companion mode's lines go (the watch's, the serve's): its status
// lines (standard output in the tool) and the line that tells why it ends
// for a reason (standard error).
struct ModeLines {
  std::function<void(const std::string&)> status;
  std::function<void(const std::string&)> error;
};

// The races that wait in the log for the league the directory joined, as
// the watch of the league's build publishes them when it is idle.
class WaitingPublisher {
 public:
  virtual ~WaitingPublisher() = default;
  // Whether races wait, by the log's marks alone (no call of the league).
  virtual bool Waiting() = 0;
  // Publishes them: false when the league was not reached or failed. line
  // is what the watch says of it, "" for nothing.
  virtual bool Publish(std::string& line) = 0;
};

// The watch on the objects it is handed: it claims the start directory,
// notices results.txt written anew and makes one run (observer.RunAgain)
// for each results with bytes not yet entered, taking every time from
// clock. Ends on a key that ends it or a signal to stop, with the terminal
// restored (0); when another watch holds the directory, when the directory
// goes, or when a failure ends it (1). With a publisher, races a run left
// waiting for the league are published between runs: 30 s after a failure,
// the pause doubling up to 10 minutes.
int RunWatch(FileSystem& fs, Observer& observer, Clock& clock, WatchCompanion* companion,
             const ModeLines& lines, WaitingPublisher* publisher = nullptr);

// How a companion mode ends on what its one catch took (not Nothing): an
// interruption as a signal to stop (0), anything else with its reason on
// the error line (1). Its owners have given the terminal back by then.
int ModeEnds(const Caught& caught, const std::string& mode, const ModeLines& lines);

// Whether a key ends a watch: q, Ctrl-C, Ctrl-D.
bool EndsWatch(char key);

}  // namespace zh

#endif  // SRC_RUN_WATCH_POLICY_H_
