/*
 * Gathers the league's races into one Board and renders it as text, JSON or HTML. ReadBoard fills
 * the Board from a store; the renderers take it const, turn code page 437 and doubtful UTF-8 into
 * well-formed UTF-8 first, and then escape for their own form. BoardServe keeps such a Board live:
 * Turn connects, waits for news and reads again, and what it reads or loses reaches the page
 * server through Give. The listener, the store, the stale mark and the retry delay change
 * together, so Read and Lost are where that state is settled. ShowLeagueMain does one read and one
 * rendering for the command line.
 */
#include "run/league_board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "base/cp437.h"
#include "league/joined_league.h"
#include "log/race_history.h"
#include "platform/platform.h"
#include "run/show_formats.h"

namespace zh {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Code page 437 as UTF-8, control bytes kept as they are for the form to
// escape.
std::string FromCp437(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += Cp437Glyph(c, true);
    }
  }
  return out;
}

// A member's name as UTF-8: a byte that starts no well-formed character
// becomes U+FFFD.
std::string FromUtf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three. 0 marks a byte that can
    // start nothing: a continuation byte, 0xC0, 0xC1, or 0xF5 and above.
    std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is held against the end before the loop looks at s[i + k], so a name cut inside a
    // character is not read past its end.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    // Overlong, surrogate and beyond-U+10FFFF forms.
    if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
    if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += kReplacement;
      // One byte is passed over, not len, so what follows a bad byte is still read: C3 41 gives
      // U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// UTF-8 for the terminal: control bytes as '?', so no name moves the
// cursor or colours the screen.
std::string ForTerminal(const std::string& utf8) {
  std::string out = utf8;
  // Going byte by byte is enough: the bytes of a longer UTF-8 character are all 0x80 or above, so
  // none of them is taken for a control byte.
  for (char& c : out)
    if (Control(static_cast<unsigned char>(c))) c = '?';
  return out;
}

// Appends a quoted JSON string. Bytes from 0x80 up pass through unchanged, so the caller must have
// made the text well-formed UTF-8 first, with FromCp437 or FromUtf8.
void AppendJson(const std::string& utf8, std::string& out) {
  out += '"';
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (Control(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string Html(const std::string& utf8) {
  std::string out;
  AppendHtmlUtf8(utf8, out);
  return out;
}

// A lap time in seconds, as the tables give it: "71.234".
std::string LapSeconds(std::int64_t ms) { return ms <= 0 ? "-" : LapText(ms); }

// The day a race was entered (UTC), "" when unknown.
std::string DayText(std::int64_t entered) {
  if (entered <= 0) return "";
  using namespace std::chrono;
  // Rounds down to the start of the UTC day: 86400 and 172799 both give 1970-01-02.
  const year_month_day day{floor<days>(sys_seconds{seconds{entered}})};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// Fills with spaces up to width. Text already as wide is returned whole, not cut, and then pushes
// the columns after it to the right. "Zoë" is four bytes but three characters, so at width 18 it
// gets 15 spaces.
std::string Padded(std::string text, std::size_t width) {
  // Width in characters, not bytes: a UTF-8 continuation byte takes none.
  std::size_t shown = 0;
  for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// Writes one race as a JSON object. The lap is there twice, as milliseconds and as the text of the
// tables, which is "-" for a lap of 0 or less; an unknown day of entry is null rather than 0.
void JsonRace(const LeagueRace& r, std::string& out) {
  out += "{\"member\":";
  AppendJson(FromUtf8(r.member), out);
  out += ",\"lap_ms\":" + std::to_string(r.race.lap_ms) + ",\"lap\":";
  AppendJson(LapSeconds(r.race.lap_ms), out);
  out += ",\"speed\":";
  AppendJson(FromCp437(r.race.lap_speed), out);
  out += ",\"driver\":";
  AppendJson(FromCp437(r.race.driver), out);
  out += ",\"car\":";
  AppendJson(FromCp437(r.race.car), out);
  out += ",\"entered\":";
  out += r.race.entered > 0 ? std::to_string(r.race.entered) : "null";
  out += ",\"seq\":" + std::to_string(r.seq) + "}";
}

// The chart of a track: a line per member, x the race's place in the
// order the league took the races shown, y its lap in seconds.
LineChart ChartOf(const BoardTrack& track) {
  // The numbers of all members go into one sorted list, so that the lines share an x axis: races
  // numbered 12, 40 and 41 stand at 1, 2 and 3, whoever drove them.
  std::vector<std::int64_t> seqs;
  for (const LeagueSeries& s : track.series)
    for (const LeaguePoint& p : s.points)
      if (p.lap_ms > 0) seqs.push_back(p.seq);
  std::sort(seqs.begin(), seqs.end());
  LineChart chart;
  chart.utf8 = true;
  chart.title = "Lap times on " + FromCp437(track.title) + ", a line per member";
  chart.x_label = "Race";
  chart.y_label = "Lap time (s)";
  for (const LeagueSeries& s : track.series) {
    ChartSeries line{FromUtf8(s.member), {}};
    for (const LeaguePoint& p : s.points) {
      // The same test as when seqs was filled. It must stay the same, or lower_bound would give a
      // place for a number that is not in the list.
      if (p.lap_ms <= 0) continue;
      const auto at = std::lower_bound(seqs.begin(), seqs.end(), p.seq) - seqs.begin();
      line.points.push_back({static_cast<double>(at + 1), static_cast<double>(p.lap_ms) / 1000});
    }
    // A member without a single timed lap here gets no line at all.
    if (!line.points.empty()) chart.series.push_back(std::move(line));
  }
  return chart;
}

constexpr char kBoardStyle[] =
    ".stale{color:#9a3412;font-weight:600}\n"
    "@media (prefers-color-scheme:dark){.stale{color:#fdba74}}\n";

}  // namespace

// Empties the board first and returns at the first failure, which leaves it partly filled. A
// caller that wants to keep an older board must read into another one, as BoardServe::Read does.
LeagueFailure ReadBoard(LeagueStore& store, Board& board) {
  board = {};
  std::vector<std::string> titles;
  if (LeagueFailure f = store.Tracks(titles)) return f;
  std::vector<LeagueBest> bests;
  if (LeagueFailure f = store.Bests("", bests)) return f;
  std::map<std::string, std::vector<LeagueBest>> by_track;
  // The bests come in one call and are shared out by track here; within a track they keep the
  // order the store gave.
  for (LeagueBest& b : bests) by_track[b.track].push_back(std::move(b));
  for (const std::string& title : titles) {
    BoardTrack& t = board.tracks.emplace_back();
    t.title = title;
    if (LeagueFailure f = store.TopTen(title, t.top_ten)) return f;
    if (LeagueFailure f = store.Series(title, kBoardChartRaces, t.series)) return f;
    // A track without bests gets an empty list from the map. The list is moved out, so this counts
    // on each title coming once.
    t.bests = std::move(by_track[title]);
  }
  return {};
}

std::string BoardText(const Board& board) {
  if (board.tracks.empty()) return "The league has no race yet.\n";
  std::string out;
  for (const BoardTrack& t : board.tracks) {
    if (!out.empty()) out += "\n";
    out += ForTerminal(FromCp437(t.title)) + "\n  Top ten\n";
    int place = 0;
    for (const LeagueRace& r : t.top_ten) {
      char lead[24];
      std::snprintf(lead, sizeof lead, "  %3d  ", ++place);
      // Names are made harmless to the terminal before they are padded, so the width is counted on
      // what is shown. An unknown day leaves padding at the end of the line, which is trimmed; the
      // place number stops the trimming before the line is gone.
      out += lead + Padded(LapSeconds(r.race.lap_ms), 9) +
             Padded(ForTerminal(FromUtf8(r.member)), 18) + " " +
             Padded(ForTerminal(FromCp437(r.race.driver)), 26) + " " + DayText(r.race.entered);
      while (out.back() == ' ') out.pop_back();
      out += "\n";
    }
    out += "  Personal bests\n";
    for (const LeagueBest& b : t.bests) {
      out += "       " + Padded(LapSeconds(b.best.race.lap_ms), 9) +
             Padded(ForTerminal(FromUtf8(b.member)), 18) + " " +
             std::to_string(b.races) + (b.races == 1 ? " race\n" : " races\n");
    }
  }
  return out;
}

// Each separator is written before an element, except the first, so no list ends in a comma. Each
// track starts on a line of its own.
std::string BoardJson(const Board& board) {
  std::string out = "{\"tracks\":[";
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    const BoardTrack& t = board.tracks[i];
    out += i > 0 ? ",\n{\"title\":" : "\n{\"title\":";
    AppendJson(FromCp437(t.title), out);
    out += ",\"top_ten\":[";
    for (std::size_t k = 0; k < t.top_ten.size(); ++k) {
      if (k > 0) out += ",";
      JsonRace(t.top_ten[k], out);
    }
    out += "],\"bests\":[";
    for (std::size_t k = 0; k < t.bests.size(); ++k) {
      if (k > 0) out += ",";
      out += "{\"races\":" + std::to_string(t.bests[k].races) + ",\"best\":";
      JsonRace(t.bests[k].best, out);
      out += "}";
    }
    out += "],\"series\":[";
    for (std::size_t k = 0; k < t.series.size(); ++k) {
      out += k > 0 ? ",{\"member\":" : "{\"member\":";
      AppendJson(FromUtf8(t.series[k].member), out);
      out += ",\"points\":[";
      for (std::size_t p = 0; p < t.series[k].points.size(); ++p) {
        const LeaguePoint& point = t.series[k].points[p];
        // A point is the pair [seq, lap_ms]. Points without a lap time are written too, though the
        // chart leaves them out.
        out += (p > 0 ? ",[" : "[") + std::to_string(point.seq) + "," +
               std::to_string(point.lap_ms) + "]";
      }
      out += "]}";
    }
    out += "]}";
  }
  // An empty board closes on the same line, as {"tracks":[]}.
  out += board.tracks.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string BoardStyle() { return kBoardStyle; }

// Every title, name and car goes through Html after its conversion to UTF-8; text added here from
// the league must do the same. Laps, counts and days are made from numbers and go in directly.
std::string BoardPage(const Board& board, const BoardPageForm& form) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>The league's board</title>\n";
  // A page that is not served carries its style within itself and has no script, so it can be
  // opened as a lone file.
  if (form.served) {
    out += "<link rel=\"stylesheet\" href=\"/style.css\">\n"
           "<script src=\"/app.js\" defer></script>\n";
  } else {
    out += "<style>\n" + HtmlStyle() + BoardStyle() + "</style>\n";
  }
  out += "</head>\n<body class=\"board\">\n<h1>The league's board</h1>\n";
  if (!form.stale.empty()) out += "<p class=\"stale\">" + Html(form.stale) + "</p>\n";
  if (board.tracks.empty()) out += "<p>The league has no race yet.</p>\n";
  for (const BoardTrack& t : board.tracks) {
    const std::string title = Html(FromCp437(t.title));
    out += "<section>\n<h2>" + title + "</h2>\n<h3>Top ten</h3>\n<div class=\"scroll\"><table>\n"
           "<thead><tr><th class=\"n\">Place</th><th class=\"n\">Lap time (s)</th>"
           "<th>Member</th><th>Driver</th><th>Car</th><th>Day</th></tr></thead>\n<tbody>\n";
    int place = 0;
    for (const LeagueRace& r : t.top_ten) {
      out += "<tr><td class=\"n\">" + std::to_string(++place) + "</td><td class=\"n\">" +
             LapSeconds(r.race.lap_ms) + "</td><td>" + Html(FromUtf8(r.member)) + "</td><td>" +
             Html(FromCp437(r.race.driver)) + "</td><td>" + Html(FromCp437(r.race.car)) +
             "</td><td>" + DayText(r.race.entered) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n<h3>Personal bests</h3>\n<div class=\"scroll\"><table>\n"
           "<thead><tr><th>Member</th><th class=\"n\">Best lap (s)</th>"
           "<th class=\"n\">Races</th><th>Driver</th><th>Day</th></tr></thead>\n<tbody>\n";
    for (const LeagueBest& b : t.bests) {
      out += "<tr><td>" + Html(FromUtf8(b.member)) + "</td><td class=\"n\">" +
             LapSeconds(b.best.race.lap_ms) + "</td><td class=\"n\">" + std::to_string(b.races) +
             "</td><td>" + Html(FromCp437(b.best.race.driver)) + "</td><td>" +
             DayText(b.best.race.entered) + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n<h3>Laps over the races</h3>\n";
    out += SvgChart(ChartOf(t));
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

void BoardRetry::Failed() {
  // The clamp also starts the series: 0 doubled is raised to 1000, then come 2000, 4000, 8000,
  // 16000, and 32000 is held at 30000.
  delay_ms_ = std::clamp(delay_ms_ * 2, 1000, 30000);
  due_ = clock_.Now() + std::chrono::milliseconds(delay_ms_);
}

void BoardRetry::Reached() {
  // Back to 0, so that the next failure waits 1 s again and not the last long delay.
  delay_ms_ = 0;
  due_ = clock_.Now();
}

// Connects to nothing yet: the retry is due from its making, so the first Turn connects. The link
// and the server are kept by reference and must outlive this object.
BoardServe::BoardServe(Clock& clock, LeagueLink& link, PageServer& server, ModeLines lines)
    : link_(link), server_(server), lines_(std::move(lines)), retry_(clock) {}

// Having a listener is what tells connected from not connected. While not connected, the result is
// the time to the next try; after a connection or a wait that went well it is 0, since the waiting
// was done in here.
int BoardServe::Turn(int listen_ms) {
  if (!listener_) {
    if (int wait = retry_.WaitMs(); wait > 0) return wait;
    if (!Connect()) return retry_.WaitMs();
    return 0;
  }
  std::vector<std::string> tracks;
  if (LeagueFailure f = listener_->Wait(listen_ms, tracks)) {
    Lost(f);
    return retry_.WaitMs();
  }
  // The tracks named serve only as a sign of news: the whole board is read again, whichever they
  // are.
  if (!tracks.empty() && !Read()) return retry_.WaitMs();
  return 0;
}

// Listening before reading: a race published in between is news.
bool BoardServe::Connect() {
  LeagueFailure failure;
  listener_ = link_.Listener(failure);
  // The store is asked for only once there is a listener, so failure still holds the first reason
  // when Lost reports it.
  if (listener_) store_ = link_.Store(failure);
  if (!listener_ || !store_) {
    Lost(failure);
    return false;
  }
  return Read();
}

bool BoardServe::Read() {
  // Read into a local board, so that a failure halfway leaves board_ as it was last read, for the
  // stale page to show.
  Board board;
  if (LeagueFailure f = ReadBoard(*store_, board)) {
    Lost(f);
    return false;
  }
  if (stale_) lines_.status("zel-hisc: the league is reached again; the board is live.\r\n");
  stale_ = false;
  board_ = std::move(board);
  read_once_ = true;
  // The retry and the flags are settled before Give, which chooses the page's stale line by them.
  retry_.Reached();
  Give();
  return true;
}

void BoardServe::Lost(const LeagueFailure& failure) {
  // Both are dropped, even when just one failed, so the next Turn that is due makes a new
  // connection from the start.
  store_.reset();
  listener_.reset();
  retry_.Failed();
  // Kept from before the change, since the status line and the stale page are for the first
  // failure in a row. Later ones only lengthen the delay.
  const bool was_stale = stale_;
  stale_ = true;
  why_ = failure.reason;
  if (!was_stale)
    lines_.status("zel-hisc: " + failure.reason + "; the board shows what it last read, and "
                  "the league is tried again.\r\n");
  if (!was_stale || !pages_) Give();
}

void BoardServe::Give() {
  BoardPageForm form;
  form.served = true;
  if (stale_)
    form.stale = read_once_ ? "Stale: " + why_ + ". This is the board as last read; the league"
                              " is tried again."
                            : "The league could not be read: " + why_ + ". It is tried again.";
  const std::string page = BoardPage(board_, form);
  auto pages = std::make_shared<const ServedPages>(
      ServedPages{page, BoardJson(board_), page, page, false, {}, {}, {}});
  // News that changes neither the page nor the JSON is not passed on, so the open pages are not
  // told for nothing.
  if (pages_ && pages_->page == pages->page && pages_->json == pages->json) return;
  pages_ = pages;
  // The server has the new pages before the version is broadcast, so whoever asks on hearing of it
  // gets them. pages_ keeps a share for the next comparison.
  server_.Give(std::move(pages));
  server_.Broadcast(std::to_string(++version_));
}

int ShowLeagueMain(const Options& options) {
  LeagueFailure failure;
  Board board;
  if (!LeagueBuilt()) {
    std::string conninfo;
    // Asked here for its failure, which becomes the reason shown below.
    failure = CheckConnection("", conninfo);
  } else {
    auto fs = NewFileSystem(".");
    auto store = OpenJoinedLeague(*fs, failure);
    if (store) failure = ReadBoard(*store, board);
  }
  if (failure) {
    WriteStandardError("zel-hisc: " + failure.reason + "\n");
    return 1;
  }
  if (options.track) {
    // The track as typed, in code page 437 first, then its bytes as they are.
    std::string cp437;
    // When the typed text has no form in code page 437, only its bytes as typed are compared.
    // Either way the whole title must match, not a part of it.
    const bool converted = Cp437FromUtf8(*options.track, cp437);
    std::erase_if(board.tracks, [&](const BoardTrack& t) {
      return t.title != *options.track && !(converted && t.title == cp437);
    });
    // Only a named track that is not found is an error; a league without races, asked for as a
    // whole, is shown as an empty board with status 0.
    if (board.tracks.empty()) {
      WriteStandardError("zel-hisc: the league has no race on '" + *options.track + "'\n");
      return 1;
    }
  }
  const std::string out = options.form == ShowForm::Json   ? BoardJson(board)
                          : options.form == ShowForm::Html ? BoardPage(board)
                                                           : BoardText(board);
  std::string reason;
  const OsResult written = WriteStandardOutput(out, reason);
  // A reader that closes the pipe early, as head does, has what it wanted, so that counts as
  // success.
  if (written == OsResult::Ok || written == OsResult::ReaderGone) return 0;
  WriteStandardError("zel-hisc: the board could not be written: " + reason + "\n");
  return 1;
}

}  // namespace zh
