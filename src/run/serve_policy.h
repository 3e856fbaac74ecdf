#ifndef SRC_RUN_SERVE_POLICY_H_
#define SRC_RUN_SERVE_POLICY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/platform.h"
#include "log/race_history.h"
#include "run/show_formats.h"
#include "run/watch.h"
#include "services/text.h"

namespace zh {

// What the server answers, made whenever the tables change.
struct ServedPages {
  std::string page;     // "/"
  std::string json;     // "/tables.json"
  std::string latest;   // "/latest"
  std::string overlay;  // "/latest?overlay"
  // The race log's pages, when it is started: "/history" (every track),
  // "/history/N" (N from 1, in the log's order of tracks, which only
  // grows) and "/history/drivers" (each driver's bests).
  bool history_shown = false;
  std::string history;
  std::vector<std::string> track_histories;
  std::string bests;
};

// The server as the serve sees it: it is given the pages it answers with,
// and tells the pages open on it of a change.
class PageServer {
 public:
  virtual ~PageServer() = default;
  // The address and port it listens on, as "127.0.0.1:8437".
  virtual std::string Where() const = 0;
  // Answers with these pages from now on; before the first, it has none.
  virtual void Give(std::shared_ptr<const ServedPages> pages) = 0;
  // Sends one event with this data to every event stream.
  virtual void Broadcast(const std::string& data) = 0;
};

// What --serve does, alone or beside the watch: reads the tables as the
// view reads them (under the shared lock), follows the folders that hold
// them, keeps the race entered last, and gives the server new pages, with
// one broadcast, only when something shown changed. A reading that fails
// is said once and made again a second later; the pages show the tables as
// they were meanwhile. Time is the clock's; fs and observer come with
// Begin (beside the watch, the watch's) or Run (alone).
class ServePolicy final : public WatchCompanion {
 public:
  // reachable: others than this machine can reach the server, as they
  // can any address but a loopback one.
  ServePolicy(Clock& clock, PageServer& server, bool reachable,
              ModeLines lines = StandardLines());

  // Serving alone: notices the start directory (the catalogue a run
  // rewrites) and the tables' folders, and keys and signals, until a key
  // or a signal ends it (0) or the directory is removed (1, with its line).
  int Run(FileSystem& fs, Observer& observer);

  void Begin(FileSystem& fs, Observer& observer) override;
  void RunEnded(const Text* track, const Text* record, bool personal_best) override;
  void TablesChanged() override;
  int LookInMs() override;

 private:
  void Refresh(const Text* track, const Text* record, bool personal_best = false);
  void ReadLog();
  void Follow(const std::vector<Text>& lines);
  void Mark(const std::vector<Text>& lines, const std::vector<ShownTable>& tables,
            const Text* track, const Text* record);

  Clock& clock_;
  PageServer& server_;
  const bool reachable_;
  ModeLines lines_;
  FileSystem* fs_ = nullptr;
  Observer* observer_ = nullptr;
  bool start_noticed_ = true;  // the start directory, for the catalogue
  bool noticed_ = false;       // and the tables' folders
  // The last reading failed: it is made again a second later (and a
  // directory removed is seen at that look).
  bool failed_ = false;
  Clock::TimePoint next_look_;
  std::vector<std::string> folders_;
  bool read_once_ = false;
  std::vector<ShownTable> tables_;  // as last read
  // The table of the race entered last, and its new entry (empty for none).
  // Or the track of the race run last, when it had no table in the
  // catalogue (latest_no_table_).
  bool latest_known_ = false;
  bool latest_no_table_ = false;
  Text latest_track_;
  ShownTable latest_;
  Text latest_record_;
  Text latest_best_;  // the driver whose new personal best it was; "" none
  // The race log's histories as last read, and whether the last reading
  // failed (it is made again a second later).
  bool history_shown_ = false;
  std::vector<TrackHistory> histories_;
  bool log_failed_ = false;
  long version_ = 0;
  std::shared_ptr<const ServedPages> pages_;  // as last given
};

}  // namespace zh

#endif  // SRC_RUN_SERVE_POLICY_H_
