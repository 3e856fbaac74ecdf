#include "run/serve_policy.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/entry_point.h"
#include "log/log_store.h"
#include "run/fatal_error_report.h"
#include "run/history.h"
#include "run/main_sequence.h"
#include "run/show.h"
#include "scores/score_record.h"
#include "services/failure.h"
#include "services/files.h"
#include "tracks/track_catalogue_builder.h"
#include "tracks/track_lookup.h"

namespace zh {

namespace {

// Where the tables' folders cannot be noticed, they are looked at this often.
constexpr int kLookMs = 1000;

// The records of after that before does not hold (each as often as it is
// not there), in after's order.
std::vector<Text> Added(const std::vector<Text>& before, std::vector<Text> after) {
  std::vector<Text> left = before;
  std::vector<Text> added;
  for (Text& record : after) {
    auto it = std::find(left.begin(), left.end(), record);
    if (it != left.end()) {
      left.erase(it);
    } else {
      added.push_back(std::move(record));
    }
  }
  return added;
}

// The folder of a table's full name: "C:\TRACKS" of "C:\TRACKS\OVAL.hsc".
Text FolderOf(const Text& path) {
  std::size_t slash = path.rfind('\\');
  return slash == Text::npos ? path : path.substr(0, slash == 2 ? 3 : slash);
}

// Why a reading failed, in the words the status line gives.
std::string WhyNotRead(const Caught& caught) {
  switch (caught.kind) {
    case Caught::Kind::Failure:
      return ErrorMessage(caught.failure.number);
    case Caught::Kind::NoMemory:
      return ErrorMessage(kOutOfStringSpace);
    default:
      return caught.what;
  }
}

// The driver of a record newly in a table when the log's newest race of the
// track is theirs and their personal best; "" otherwise.
Text NewBestOf(const std::vector<TrackHistory>& histories, const Text& title, const Text& record) {
  const Text driver = TrimTrailing(FieldOf(record, kDriver));
  for (const TrackHistory& h : histories) {
    if (h.track != title || h.races.empty()) continue;
    return h.personal_best[0] && h.races[0].driver == driver ? driver : Text();
  }
  return Text();
}

// The history pages: every track's chart, linked to its own page, the
// track's own page with its newest races, and the drivers' bests.
void HistoryPages(const std::vector<TrackHistory>& histories, PageForm form, ServedPages& pages) {
  pages.history_shown = true;
  form.heading = "Race history";
  form.empty_note = "The race log holds no race yet.";
  HtmlHead(pages.history, form);
  for (std::size_t i = 0; i < histories.size(); ++i)
    HtmlHistory(histories[i], pages.history, "/history/" + std::to_string(i + 1), false);
  HtmlTail(histories.size(), pages.history, form);
  for (const TrackHistory& h : histories) {
    std::string& page = pages.track_histories.emplace_back();
    HtmlHead(page, form);
    HtmlHistory(h, page, "", true);
    HtmlTail(1, page, form);
  }
  form.heading = "Personal bests";
  HtmlHead(pages.bests, form);
  HtmlBests(histories, pages.bests);
  HtmlTail(1, pages.bests, form);
}

}  // namespace

ServePolicy::ServePolicy(Clock& clock, PageServer& server, bool reachable, ModeLines lines)
    : clock_(clock), server_(server), reachable_(reachable), lines_(std::move(lines)) {}

int ServePolicy::Run(FileSystem& fs, Observer& observer) {
  Watching watching(observer);
  start_noticed_ = watching.noticed();
  Begin(fs, observer);
  // A run rewrites the catalogue: a track may have come or gone; a race
  // logged writes the log (its WAL, or the log itself when the WAL is put
  // into it) though it changes no table.
  const std::vector<std::string> names = {kTrackCatalogue, kLogName, kLogCompanionNames[0]};
  for (;;) {
    char key = 0;
    WatchEvent event = observer.Wait(names, LookInMs(), key);
    if (event == WatchEvent::Stop || (event == WatchEvent::Key && EndsWatch(key))) break;
    if (event == WatchEvent::Gone) {
      watching.Stop();
      lines_.error("zel-hisc: the directory served was removed; the serve ends\n");
      return 1;
    }
    if (event == WatchEvent::Written || event == WatchEvent::Tables ||
        (event == WatchEvent::Timeout && LookInMs() == 0)) {
      Refresh(nullptr, nullptr);
    }
  }
  watching.Stop();
  lines_.status("\r\n");
  return 0;
}

void ServePolicy::Begin(FileSystem& fs, Observer& observer) {
  fs_ = &fs;
  observer_ = &observer;
  lines_.status("Serving the tables on http://" + server_.Where() + "/ (q or Ctrl-C to stop).\r\n");
  if (reachable_) {
    lines_.status("Anyone who can reach this address sees every table, read-only.\r\n");
  }
  Refresh(nullptr, nullptr);
}

void ServePolicy::RunEnded(const Text* track, const Text* record, bool personal_best) {
  Refresh(track, record, personal_best);
}

void ServePolicy::TablesChanged() { Refresh(nullptr, nullptr); }

int ServePolicy::LookInMs() {
  if (noticed_ && !failed_ && !log_failed_) return -1;
  return MillisecondsUntil(clock_, next_look_);
}

// Reads the tables again, under the shared lock as the view reads them,
// and when anything shown changed, gives the server the new pages and
// tells the pages.
void ServePolicy::Refresh(const Text* track, const Text* record, bool personal_best) {
  next_look_ = clock_.Now() + std::chrono::milliseconds(kLookMs);
  // The files close before the hold lets go, on every road out.
  SharedHold hold(*observer_);
  Files files(*fs_);
  std::vector<Text> lines;
  std::vector<ShownTable> tables;
  const Text latest_before = latest_record_;
  // Not an entry point, yet a catch: the serve outlives many readings, and
  // beside the watch it runs inside the watch's loop. A reading that fails
  // (a table held or cut short, the lock not had in time) must end neither:
  // the pages show the tables as they were, and the reading is made again
  // a second later. An interruption is honoured by the next wait, which
  // tells Stop.
  Caught caught = CatchAtEntry([&] { tables = ReadShownTables(*fs_, files, hold, lines); });
  if (caught) {
    files.CloseAllFilesQuietly();
    hold.Release();
    if (caught.kind == Caught::Kind::Interruption) return;
    if (!failed_) {
      lines_.status("zel-hisc: the tables could not be read: \"" + WhyNotRead(caught) +
                    "\"; the pages show them as they were.\r\n");
    }
    failed_ = true;
    return;
  }
  failed_ = false;
  Follow(lines);
  // A run logs its race before it lets the directory go: read after the
  // tables, the log holds the race of their change.
  ReadLog();
  Mark(lines, tables, track, record);
  if (track != nullptr) {
    latest_best_ = personal_best && record ? TrimTrailing(FieldOf(*record, kDriver)) : Text();
  } else if (!latest_record_.empty() && latest_record_ != latest_before) {
    latest_best_ = NewBestOf(histories_, latest_.title, latest_record_);
  }
  tables_ = tables;
  read_once_ = true;

  PageForm page;
  page.served = true;
  page.history_nav = history_shown_;
  PageForm latest = page;
  latest.history_nav = false;
  if (!latest_best_.empty()) latest.note = "A new personal best for " + latest_best_ + ".";
  latest.heading = "Latest race";
  latest.empty_note =
      latest_no_table_ ? NoTableLine(latest_track_) : Text("Waiting for the first race.");
  latest.marked = latest_record_;
  latest.body_class = "latest";
  std::vector<ShownTable> shown;
  if (latest_known_) shown.push_back(latest_);
  PageForm overlay = latest;
  overlay.body_class = "latest overlay";
  auto made = std::make_shared<ServedPages>();
  made->page = HtmlPage(tables, page);
  made->json = JsonTables(tables);
  made->latest = HtmlPage(shown, latest);
  made->overlay = HtmlPage(shown, overlay);
  if (history_shown_) HistoryPages(histories_, page, *made);
  std::shared_ptr<const ServedPages> pages = std::move(made);
  // The overlay is the latest page in other colours: it changes with it.
  if (pages_ && pages_->page == pages->page && pages_->json == pages->json &&
      pages_->latest == pages->latest && pages_->history_shown == pages->history_shown &&
      pages_->history == pages->history && pages_->track_histories == pages->track_histories &&
      pages_->bests == pages->bests) {
    return;
  }
  pages_ = pages;
  server_.Give(std::move(pages));
  server_.Broadcast(std::to_string(++version_));
}

// The log's histories, read again; a reading that fails keeps them as they
// were, is said once, and is made again a second later.
void ServePolicy::ReadLog() {
  bool shown = false;
  LogFailure failure = ReadHistories(*fs_, histories_, shown);
  if (failure) {
    if (!log_failed_)
      lines_.status("zel-hisc: the race log could not be read: " + failure.reason +
                    "; the history pages show it as it was.\r\n");
    log_failed_ = true;
    return;
  }
  log_failed_ = false;
  history_shown_ = shown;
}

// Notice of the folders that hold the tables, and of those where a
// catalogued track's table would be made.
void ServePolicy::Follow(const std::vector<Text>& lines) {
  std::vector<std::string> folders;
  for (const Text& line : lines) {
    Text path;
    if (!ScoreTablePathOf(line, path)) continue;
    Handle dir;
    if (fs_->OpenDirectory(FolderOf(path), dir) != OsResult::Ok) continue;
    OwnedDirectory owned(*fs_, dir);
    std::string real;
    if (fs_->RealPath(dir, real) != OsResult::Ok) continue;
    if (std::find(folders.begin(), folders.end(), real) == folders.end()) folders.push_back(real);
  }
  std::sort(folders.begin(), folders.end());
  if (folders == folders_ && read_once_) return;
  folders_ = folders;
  noticed_ = observer_->WatchTables(folders) && start_noticed_;
}

// The table of the race entered last: the watch's race, found as the run
// finds its table (a race whose track has none says so); otherwise the
// table whose records changed since the last reading, its first added
// record the new entry.
void ServePolicy::Mark(const std::vector<Text>& lines, const std::vector<ShownTable>& tables,
                       const Text* track, const Text* record) {
  if (track != nullptr) {
    TrackMatch match(*track);
    for (std::size_t i = 0; i < lines.size() && !match.Exact(); ++i) match.Offer(lines[i]);
    Text path;
    // The run found no table either: the page says so, as its screen did.
    if (!match.Found() || !ScoreTablePathOf(match.Line(), path)) {
      latest_known_ = false;
      latest_no_table_ = true;
      latest_track_ = *track;
      latest_record_.clear();
      return;
    }
    latest_known_ = true;
    latest_no_table_ = false;
    latest_ = ShownTable{CatalogueTitle(match.Line()), path, {}};
    latest_record_.clear();
    for (const ShownTable& table : tables) {
      if (table.table_path != path) continue;
      latest_ = table;
      if (record &&
          std::find(table.records.begin(), table.records.end(), *record) != table.records.end()) {
        latest_record_ = *record;
      }
    }
    return;
  }
  // The race last shown keeps its table up to date.
  for (const ShownTable& table : tables) {
    if (latest_known_ && table.table_path == latest_.table_path) latest_.records = table.records;
  }
  if (!read_once_) return;
  for (const ShownTable& table : tables) {
    std::vector<Text> before;
    for (const ShownTable& old : tables_) {
      if (old.table_path == table.table_path) before = old.records;
    }
    std::vector<Text> added = Added(before, table.records);
    if (added.empty()) continue;
    latest_known_ = true;
    latest_no_table_ = false;
    latest_ = table;
    latest_record_ = added.front();
    return;
  }
}

}  // namespace zh
