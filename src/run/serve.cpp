#include "run/serve.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/entry_point.h"
#include "base/thread_annotations.h"
#include "platform/http_server.h"
#include "league/joined_league.h"
#include "platform/platform.h"
#include "run/league_board.h"
#include "run/serve_policy.h"
#include "run/show_formats.h"
#include "run/watch.h"

namespace zh {

namespace {

constexpr char kEvents[] = "/events";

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

bool Overlay(const std::string& query) {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string item = query.substr(at, end - at);
    if (item == "overlay" || item.rfind("overlay=", 0) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The page a history address names: "/history" every track's,
// "/history/N" the Nth track's (decimal, from 1, no leading zero),
// "/history/drivers" the drivers' bests; null for any other path, and
// for all of them without a started log.
const std::string* HistoryPage(const std::string& path, const ServedPages& pages) {
  if (!pages.history_shown) return nullptr;
  if (path == "/history") return &pages.history;
  if (path == "/history/drivers") return &pages.bests;
  const std::string prefix = "/history/";
  if (path.rfind(prefix, 0) != 0) return nullptr;
  const std::string n = path.substr(prefix.size());
  if (n.empty() || n.size() > 9 || n[0] == '0') return nullptr;
  for (char c : n)
    if (c < '0' || c > '9') return nullptr;
  const std::size_t at = std::stoul(n);
  return at <= pages.track_histories.size() ? &pages.track_histories[at - 1] : nullptr;
}

// The HTTP server the pages are given to: its thread answers from the
// pages given last.
class HttpPages final : public PageServer {
 public:
  // The server's thread calls Answer until it ends.
  ~HttpPages() override { Stop(); }

  // With the caps that the descriptors the process may open leave room for.
  bool Listen(const std::string& host, int port, std::string& reason) {
    server_ = NewHttpServer(
        host, port, kEvents,
        {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
        [this](const std::string& target) { return Answer(target); }, reason,
        LimitsFor(RaiseDescriptorLimit(kDescriptorsWanted)));
    return server_ != nullptr;
  }

  void Stop() {
    if (server_) server_->Stop();
  }

  std::string Where() const override { return server_->Where(); }
  bool Loopback() const { return server_->Loopback(); }

  void Give(std::shared_ptr<const ServedPages> pages) override {
    MutexLock hold(mutex_);
    pages_ = std::move(pages);
  }

  void Broadcast(const std::string& data) override { server_->Broadcast(data); }

 private:
  HttpReply Answer(const std::string& target);

  const std::shared_ptr<const std::string> script_ = HttpBody(kScript);
  const std::shared_ptr<const std::string> style_ = HttpBody(HtmlStyle() + kServedStyle + BoardStyle());
  // The pages pass from the serve's thread to the server's.
  Mutex mutex_;
  std::shared_ptr<const ServedPages> pages_ GUARDED_BY(mutex_);
  std::unique_ptr<HttpServer> server_;
};

HttpReply HttpPages::Answer(const std::string& target) {
  std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  std::shared_ptr<const ServedPages> pages;
  {
    MutexLock hold(mutex_);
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
  const bool dynamic = path == "/" || path == "/tables.json" || path == "/latest" ||
                       path == "/history" || path.rfind("/history/", 0) == 0;
  // Without a started log, its addresses are as any unknown one.
  const std::string* history = pages ? HistoryPage(path, *pages) : nullptr;
  if (dynamic && !pages) {
    reply.status = 503;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = HttpBody("The tables are being read.\n");
    reply.headers.emplace_back("Retry-After", "1");
  } else if (path == "/") {
    // Each a part of the pages, which it holds: the rendering is never copied.
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::shared_ptr<const std::string>(pages, &pages->page);
  } else if (path == "/tables.json") {
    reply.content_type = "application/json; charset=utf-8";
    reply.body = std::shared_ptr<const std::string>(pages, &pages->json);
  } else if (path == "/latest") {
    reply.content_type = "text/html; charset=utf-8";
    reply.body =
        std::shared_ptr<const std::string>(pages, Overlay(query) ? &pages->overlay : &pages->latest);
  } else if (history) {
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::shared_ptr<const std::string>(pages, history);
  } else if (path == "/app.js") {
    reply.content_type = "text/javascript; charset=utf-8";
    reply.body = script_;
  } else if (path == "/style.css") {
    reply.content_type = "text/css; charset=utf-8";
    reply.body = style_;
  } else if (path == "/favicon.ico") {
    // The icon every browser asks for: none, and no error in its console.
    reply.status = 204;
    reply.content_type = "image/x-icon";
    reply.body = HttpBody("");
  } else {
    // No name from a request is ever looked up: what is not a route is
    // not there.
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = HttpBody("Not found\n");
  }
  return reply;
}

// The serve's own main, serving alone: its one catch. The policy's owners
// give the terminal back as anything unwinds, before the line is written.
int ServeAlone(ServePolicy& serve) {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  int status = 0;
  const Caught caught = CatchAtEntry([&] { status = serve.Run(*fs, *observer); });
  return caught ? ModeEnds(caught, "serve", StandardLines()) : status;
}

// How long the board waits for the league's news before it looks at the
// keys: news wakes it at once, a key waits this long at most.
constexpr int kListenMs = 200;

// The league the current directory joined.
class JoinedLink final : public LeagueLink {
 public:
  explicit JoinedLink(FileSystem& fs) : fs_(fs) {}
  std::unique_ptr<LeagueStore> Store(LeagueFailure& failure) override {
    return OpenJoinedLeague(fs_, failure);
  }
  std::unique_ptr<LeagueListener> Listener(LeagueFailure& failure) override {
    return OpenJoinedListener(fs_, failure);
  }

 private:
  FileSystem& fs_;
};

// The board beside the watch, in one process: the watch's loop waits, and
// the board looks at the league's news (its socket, without a query) each
// kListenMs, or when a run ended, which published its race.
class BoardBesideWatch final : public WatchCompanion {
 public:
  explicit BoardBesideWatch(HttpPages& server) : server_(server) {}

  void Begin(FileSystem& fs, Observer&) override {
    link_ = std::make_unique<JoinedLink>(fs);
    board_ = std::make_unique<BoardServe>(SteadyClock(), *link_, server_);
    SayStatus("Serving the league's board on http://" + server_.Where() +
              "/ (q or Ctrl-C to stop).\r\n");
    if (!server_.Loopback())
      SayStatus("Anyone who can reach this address sees the league's board, read-only.\r\n");
    Turn();
  }
  void RunEnded(const Text*, const Text*, bool) override { Turn(); }
  void TablesChanged() override {
    if (LookInMs() == 0) Turn();
  }
  int LookInMs() override { return MillisecondsUntil(SteadyClock(), next_); }

 private:
  void Turn() {
    const int wait = board_->Turn(0);
    next_ = SteadyClock().Now() + std::chrono::milliseconds(wait > 0 ? wait : kListenMs);
  }

  HttpPages& server_;
  std::unique_ptr<JoinedLink> link_;
  std::unique_ptr<BoardServe> board_;
  Clock::TimePoint next_;
};

// The board's own main: its one catch.
int ServeBoard(HttpPages& server) {
  auto fs = NewFileSystem(".");
  auto observer = NewObserver();
  const ModeLines lines = StandardLines();
  int status = 0;
  const Caught caught = CatchAtEntry([&] {
    JoinedLink link(*fs);
    BoardServe board(SteadyClock(), link, server, lines);
    Watching watching(*observer);
    lines.status("Serving the league's board on http://" + server.Where() +
                 "/ (q or Ctrl-C to stop).\r\n");
    if (!server.Loopback())
      lines.status("Anyone who can reach this address sees the league's board, read-only.\r\n");
    for (;;) {
      const int wait = board.Turn(kListenMs);
      char key = 0;
      const WatchEvent event = observer->Wait({kJoinedName}, wait, key);
      if (event == WatchEvent::Stop || (event == WatchEvent::Key && EndsWatch(key))) break;
      if (event == WatchEvent::Gone) {
        watching.Stop();
        lines.error("zel-hisc: the directory served was removed; the serve ends\n");
        status = 1;
        return;
      }
    }
    watching.Stop();
    lines.status("\r\n");
  });
  return caught ? ModeEnds(caught, "serve", lines) : status;
}

}  // namespace

int ServeMain(const Options& options) {
  if (!HttpServerBuilt()) {
    WriteStandardError("zel-hisc: this build does not have --serve\n");
    return 1;
  }
  if (options.league && !LeagueBuilt()) {
    std::string conninfo;
    WriteStandardError("zel-hisc: " + CheckConnection("", conninfo).reason + "\n");
    return 1;
  }
  HttpPages server;
  std::string reason;
  if (!server.Listen(options.host, options.port, reason)) {
    WriteStandardError("zel-hisc: cannot serve on " + options.host + ":" +
                       std::to_string(options.port) + ": " + reason + "\n");
    return 1;
  }
  if (options.league && options.mode == Mode::Watch) {
    BoardBesideWatch board(server);
    const int status = WatchMain(&board);
    server.Stop();
    return status;
  }
  if (options.league) {
    const int status = ServeBoard(server);
    server.Stop();
    return status;
  }
  ServePolicy serve(SteadyClock(), server, !server.Loopback());
  const int status = options.mode == Mode::Watch ? WatchMain(&serve) : ServeAlone(serve);
  server.Stop();
  return status;
}

}  // namespace zh
