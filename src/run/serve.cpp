#include "run/serve.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/interruption.h"
#include "platform/http_server.h"
#include "platform/platform.h"
#include "run/fatal_error_report.h"
#include "run/show.h"
#include "run/show_formats.h"
#include "run/watch.h"
#include "services/failure.h"
#include "services/files.h"
#include "tracks/track_catalogue_builder.h"
#include "tracks/track_lookup.h"

namespace zh {

namespace {

constexpr char kEvents[] = "/events";
// Where the tables' folders cannot be noticed, they are looked at this often.
constexpr int kLookMs = 1000;

// The page's own script and style alone; /latest may be framed (a browser
// source of a streaming program), the rest not.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'";

// Follows the event stream: every event means the tables changed, and the
// page takes its new body from the server, without a reload. A stream that
// breaks is opened again by the browser a second later.
constexpr char kScript[] =
    "\"use strict\";\n"
    "(function () {\n"
    "  var url = location.pathname + location.search;\n"
    "  var busy = false, again = false;\n"
    "  function refresh() {\n"
    "    if (busy) { again = true; return; }\n"
    "    busy = true;\n"
    "    fetch(url, {cache: \"no-store\"}).then(function (r) {\n"
    "      if (!r.ok) throw new Error(\"HTTP \" + r.status);\n"
    "      return r.text();\n"
    "    }).then(function (text) {\n"
    "      var fresh = new DOMParser().parseFromString(text, \"text/html\").body;\n"
    "      document.documentElement.replaceChild(document.adoptNode(fresh), document.body);\n"
    "    }).catch(function () {}).finally(function () {\n"
    "      busy = false;\n"
    "      if (again) { again = false; refresh(); }\n"
    "    });\n"
    "  }\n"
    "  new EventSource(\"/events\").onmessage = refresh;\n"
    "})();\n";

// Beside the view's style: the new entry, and /latest sized for an overlay.
constexpr char kServedStyle[] =
    "tbody tr.new td{color:#8a6d00;font-weight:700}\n"
    "@media (prefers-color-scheme:dark){tbody tr.new td{color:#ffff55}}\n"
    "body.latest{max-width:36rem;padding:.5rem}\n"
    "body.latest h1{font-size:1.1rem;margin:.25rem 0}\n"
    "body.latest h2{margin:.25rem 0}\n"
    "body.overlay{background:transparent;color:#fff;text-shadow:0 1px 2px #000}\n"
    "body.overlay th{background:rgba(0,0,0,.55);color:#ddd}\n"
    "body.overlay td{background:rgba(0,0,0,.35);border-color:rgba(255,255,255,.2)}\n"
    "body.overlay tbody tr:first-child td{color:#5ff0f0}\n"
    "body.overlay tbody tr.new td{color:#ffff55}\n"
    "body.overlay p{color:#eee}\n";

// What the server answers, made whenever the tables change.
struct Pages {
  std::string page;
  std::string json;
  std::string latest;
  std::string overlay;
};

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

bool Overlay(const std::string& query) {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string item = query.substr(at, end - at);
    if (item == "overlay" || item.rfind("overlay=", 0) == 0) return true;
    at = end + 1;
  }
  return false;
}

class Serve final : public WatchCompanion {
 public:
  explicit Serve(const Options& options) : options_(options) {}
  // The server's thread calls Answer until it ends.
  ~Serve() override { Stop(); }

  bool Listen(std::string& reason) {
    server_ = NewHttpServer(
        options_.host, options_.port, kEvents,
        {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
        [this](const std::string& target) { return Answer(target); }, reason);
    return server_ != nullptr;
  }

  void Stop() {
    if (server_) server_->Stop();
  }

  // Serving alone: notice of the tables, keys and signals, until one ends it.
  int Run();

  void Begin(FileSystem& fs, Observer& observer) override {
    fs_ = &fs;
    observer_ = &observer;
    SayStatus("Serving the tables on http://" + server_->Where() + "/ (q or Ctrl-C to stop).\r\n");
    const std::string& host = options_.host;
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "::1") {
      SayStatus("Anyone who can reach this address sees every table, read-only.\r\n");
    }
    Refresh(nullptr, nullptr);
  }

  void RunEnded(const Text* track, const Text* record) override { Refresh(track, record); }

  void TablesChanged() override { Refresh(nullptr, nullptr); }

  int LookInMs() override {
    if (noticed_ && !failed_) return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_look_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Refresh(const Text* track, const Text* record);
  void Follow(const std::vector<Text>& lines);
  void Mark(const std::vector<Text>& lines, const std::vector<ShownTable>& tables,
            const Text* track, const Text* record);
  HttpReply Answer(const std::string& target);

  const Options& options_;
  std::unique_ptr<HttpServer> server_;
  FileSystem* fs_ = nullptr;
  Observer* observer_ = nullptr;
  bool start_noticed_ = true;  // the start directory, for the catalogue
  bool noticed_ = false;       // and the tables' folders
  // The last reading failed: it is made again a second later (and a
  // directory removed is seen at that look).
  bool failed_ = false;
  Clock::time_point next_look_;
  std::vector<std::string> folders_;
  bool read_once_ = false;
  std::vector<ShownTable> tables_;  // as last read
  // The table of the race entered last, and its new entry (empty for none).
  bool latest_known_ = false;
  ShownTable latest_;
  Text latest_record_;
  long version_ = 0;

  std::mutex mutex_;
  std::shared_ptr<const Pages> pages_;
};

int Serve::Run() {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  // Nothing may end the serve with the terminal left raw; a failure to read
  // the tables does not end it (Refresh says so and goes on).
  try {
    start_noticed_ = observer->StartWatching();
    Begin(*fs, *observer);
    for (;;) {
      char key = 0;
      // A run rewrites the catalogue: a track may have come or gone.
      WatchEvent event = observer->Wait(kTrackCatalogue, LookInMs(), key);
      if (event == WatchEvent::Stop || (event == WatchEvent::Key && EndsWatch(key))) break;
      if (event == WatchEvent::Gone) {
        observer->StopWatching();
        WriteStandardError("zel-hisc: the directory served was removed; the serve ends\n");
        return 1;
      }
      if (event == WatchEvent::Written || event == WatchEvent::Tables ||
          (event == WatchEvent::Timeout && LookInMs() == 0)) {
        Refresh(nullptr, nullptr);
      }
    }
  } catch (const std::exception& e) {
    observer->StopWatching();
    WriteStandardError(std::string("\nzel-hisc: the serve ends: ") + e.what() + "\n");
    return 1;
  }
  observer->StopWatching();
  SayStatus("\r\n");
  return 0;
}

// Reads the tables again, under the shared lock as the view reads them,
// and when anything shown changed, gives the server the new pages and
// tells the pages.
void Serve::Refresh(const Text* track, const Text* record) {
  next_look_ = Clock::now() + std::chrono::milliseconds(kLookMs);
  Files files(*fs_);
  std::vector<Text> lines;
  std::vector<ShownTable> tables;
  try {
    tables = ReadShownTables(*fs_, files, *observer_, lines);
  } catch (const Failure& failure) {
    files.CloseAllFilesQuietly();
    observer_->Unlock();
    if (!failed_) {
      SayStatus("zel-hisc: the tables could not be read: \"" + ErrorMessage(failure.number) +
                "\"; the pages show them as they were.\r\n");
    }
    failed_ = true;
    return;
  } catch (const Interruption&) {
    files.CloseAllFilesQuietly();
    observer_->Unlock();
    return;
  }
  failed_ = false;
  Follow(lines);
  Mark(lines, tables, track, record);
  tables_ = tables;
  read_once_ = true;

  PageForm page;
  page.served = true;
  PageForm latest = page;
  latest.heading = "Latest race";
  latest.empty_note = "Waiting for the first race.";
  latest.marked = latest_record_;
  latest.body_class = "latest";
  std::vector<ShownTable> shown;
  if (latest_known_) shown.push_back(latest_);
  PageForm overlay = latest;
  overlay.body_class = "latest overlay";
  auto pages = std::make_shared<Pages>(Pages{HtmlPage(tables, page), JsonTables(tables),
                                             HtmlPage(shown, latest), HtmlPage(shown, overlay)});
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pages_ && pages_->page == pages->page && pages_->json == pages->json &&
        pages_->latest == pages->latest) {
      return;
    }
    pages_ = std::move(pages);
  }
  server_->Broadcast(std::to_string(++version_));
}

// Notice of the folders that hold the tables, and of those where a
// catalogued track's table would be made.
void Serve::Follow(const std::vector<Text>& lines) {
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
// finds its table; otherwise the table whose records changed since the
// last reading, its first added record the new entry.
void Serve::Mark(const std::vector<Text>& lines, const std::vector<ShownTable>& tables,
                 const Text* track, const Text* record) {
  if (track != nullptr) {
    TrackMatch match(*track);
    for (std::size_t i = 0; i < lines.size() && !match.Exact(); ++i) match.Offer(lines[i]);
    Text path;
    if (!match.Found() || !ScoreTablePathOf(match.Line(), path)) return;
    latest_known_ = true;
    latest_ = ShownTable{CatalogueTitle(match.Line()), path, {}};
    latest_record_.clear();
    for (const ShownTable& table : tables) {
      if (table.table_path != path) continue;
      latest_ = table;
      if (record && std::find(table.records.begin(), table.records.end(), *record) !=
                        table.records.end()) {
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
    latest_ = table;
    latest_record_ = added.front();
    return;
  }
}

HttpReply Serve::Answer(const std::string& target) {
  std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  std::shared_ptr<const Pages> pages;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    pages = pages_;
  }
  HttpReply reply;
  reply.headers = {{"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"}};
  std::string policy = kPolicy;
  if (path != "/latest") {
    policy += "; frame-ancestors 'none'";
    reply.headers.emplace_back("X-Frame-Options", "DENY");
  }
  reply.headers.emplace_back("Content-Security-Policy", policy);
  const bool dynamic = path == "/" || path == "/tables.json" || path == "/latest";
  if (dynamic && !pages) {
    reply.status = 503;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "The tables are being read.\n";
    reply.headers.emplace_back("Retry-After", "1");
  } else if (path == "/") {
    reply.content_type = "text/html; charset=utf-8";
    reply.body = pages->page;
  } else if (path == "/tables.json") {
    reply.content_type = "application/json; charset=utf-8";
    reply.body = pages->json;
  } else if (path == "/latest") {
    reply.content_type = "text/html; charset=utf-8";
    reply.body = Overlay(query) ? pages->overlay : pages->latest;
  } else if (path == "/app.js") {
    reply.content_type = "text/javascript; charset=utf-8";
    reply.body = kScript;
  } else if (path == "/style.css") {
    reply.content_type = "text/css; charset=utf-8";
    reply.body = HtmlStyle() + kServedStyle;
  } else {
    // No name from a request is ever looked up: what is not a route is
    // not there.
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "Not found\n";
  }
  return reply;
}

}  // namespace

int ServeMain(const Options& options) {
  if (!HttpServerBuilt()) {
    WriteStandardError("zel-hisc: this build does not have --serve\n");
    return 1;
  }
  Serve serve(options);
  std::string reason;
  if (!serve.Listen(reason)) {
    WriteStandardError("zel-hisc: cannot serve on " + options.host + ":" +
                       std::to_string(options.port) + ": " + reason + "\n");
    return 1;
  }
  const int status = options.mode == Mode::Watch ? WatchMain(&serve) : serve.Run();
  serve.Stop();
  return status;
}

}  // namespace zh
