/*
 * Turns the race log into track histories and shows them. ReadHistories refreshes a set the caller
 * keeps, and AppendHtmlHistories adds such a set to a page being built. HistoryMain is a whole
 * command: it narrows the titles with HistoryTracks, gathers every history and only then writes
 * them as JSON, a page or terminal lines. A missing log is passed over silently by the first two
 * but is an error in HistoryMain.
 */
#include "run/history.h"

#include "base/cp437.h"
#include "log/race_history.h"
#include "log/race_log.h"
#include "platform/platform.h"
#include "run/mode_output.h"
#include "run/show_formats.h"
#include "services/console.h"

namespace zh {

namespace {

// The races of a track the terminal shows, newest first.
constexpr std::size_t kShownRaces = 100;

}  // namespace

std::vector<std::string> HistoryTracks(const std::vector<std::string>& titles,
                                       const std::optional<std::string>& track) {
  if (!track) return titles;
  std::vector<Text> names;
  Text converted;
  if (Cp437FromUtf8(*track, converted)) names.push_back(converted);
  // The name as typed is tried second, and only when the conversion failed or changed it.
  if (names.empty() || names[0] != *track) names.push_back(*track);
  for (const Text& name : names) {
    // An empty name would be found inside every title and so pick the first one.
    if (name.empty()) continue;
    // Whole titles go before parts of titles: with "Monza Old" and "Monza" in the log, "Monza"
    // picks the second.
    for (const std::string& t : titles)
      if (t == name) return {t};
    for (const std::string& t : titles)
      if (t.find(name) != std::string::npos) return {t};
  }
  return {};
}

// The caller must test both results: no failure with shown false means there is nothing to show,
// and histories is then left as it was, as it also is on a failure.
LogFailure ReadHistories(FileSystem& fs, std::vector<TrackHistory>& histories, bool& shown) {
  shown = false;
  if (!LogBuilt() || !LogPresent(fs)) return {};
  LogFailure failure;
  std::unique_ptr<LogStore> store = OpenLog(fs, failure);
  // The log can vanish after the LogPresent test; that is still no failure, so it is tested before
  // the null store.
  if (failure.fault == LogFault::Missing) return {};
  if (!store) return failure;
  bool started = false;
  if ((failure = store->Started(started)) || !started) return failure;
  std::vector<std::pair<std::string, std::int64_t>> tracks;
  if ((failure = store->TrackCounts(tracks))) return failure;
  std::vector<TrackHistory> now;
  for (const auto& [title, count] : tracks) {
    TrackHistory& h = now.emplace_back();
    // Races are only ever added: as many races, the same history.
    for (const TrackHistory& before : histories)
      if (before.track == title && before.total == static_cast<std::size_t>(count)) h = before;
    // A copied history has its track set. One that went from 12 races to 13 found no match above,
    // is still blank and is read anew.
    if (!h.track.empty()) continue;
    if ((failure = ReadHistory(*store, title, kChartRaces, h))) return failure;
  }
  // Replaced only once every track is read, so a failure halfway keeps the earlier set whole.
  histories = std::move(now);
  shown = true;
  return {};
}

void AppendHtmlHistories(FileSystem& fs, std::string& out) {
  std::vector<TrackHistory> histories;
  bool shown = false;
  LogFailure failure = ReadHistories(fs, histories, shown);
  if (failure) {
    out += "<p>The race log cannot be read: " + failure.reason + ".</p>\n";
    return;
  }
  if (!shown) return;
  out += "<h1>Race history</h1>\n";
  for (const TrackHistory& h : histories) HtmlHistory(h, out, "", false);
  HtmlBests(histories, out);
}

int HistoryMain(const Options& options) {
  if (!LogBuilt()) return ModeFailed("this build of zel-hisc has no race log");
  auto fs = NewFileSystem(".");
  LogFailure failure;
  std::unique_ptr<LogStore> store = OpenLog(*fs, failure);
  if (failure.fault == LogFault::Missing)
    return ModeFailed("there is no race log here ('zel-hisc --log start' starts one)");
  if (!store) return ModeFailed("the race log cannot be read: " + failure.reason);
  std::vector<std::string> titles;
  if ((failure = store->Tracks(titles)))
    return ModeFailed("the race log cannot be read: " + failure.reason);
  titles = HistoryTracks(titles, options.track);
  // An empty log without a track asked for is no error; it goes on to the notes below.
  if (titles.empty() && options.track)
    return ModeFailed("no track of the race log matches '" + *options.track + "'");
  // The terminal shows a track's newest races, and the drivers' lines of
  // all of them, which the log gives without reading every race; the
  // page draws a few more; the JSON gives every race.
  const bool every = options.form == ShowForm::Json;
  const std::size_t newest =
      every ? 0 : options.form == ShowForm::Html ? kChartRaces : kShownRaces;
  std::vector<TrackHistory> histories;
  for (const std::string& title : titles) {
    TrackHistory& h = histories.emplace_back();
    std::vector<LoggedRace> races;
    // Just one of the two reads runs, so a single test of failure serves both.
    if (every && !(failure = store->TrackRaces(title, 0, races))) h = HistoryOf(title, races);
    if (!every) failure = ReadHistory(*store, title, newest, h);
    if (failure) return ModeFailed("the race log cannot be read: " + failure.reason);
  }
  // The histories hold all that the output needs, so the store is let go before a slow reader can
  // delay the writing.
  store.reset();
  auto terminal = NewTerminal();
  if (options.form != ShowForm::Screen) {
    std::string page;
    if (options.form == ShowForm::Html) {
      PageForm form;
      form.heading = "Race history";
      form.empty_note = "The race log holds no race yet.";
      HtmlHead(page, form);
      for (const TrackHistory& h : histories) HtmlHistory(h, page, "", true);
      if (!options.track) HtmlBests(histories, page);
      HtmlTail(histories.size(), page, form);
    }
    OsResult written =
        terminal->WriteStdout(options.form == ShowForm::Json ? JsonHistories(histories) : page);
    // A reader that stops early, as "head" does, is a normal end and not a failed write.
    return written == OsResult::Ok || written == OsResult::ReaderGone ? 0 : 1;
  }
  Console console(*terminal, ConsoleForm::Stream);
  for (std::size_t i = 0; i < histories.size(); ++i) {
    if (i > 0) console.EndLine();
    for (const Text& line : HistoryLines(histories[i])) {
      console.PrintText(line);
      console.EndLine();
    }
  }
  if (histories.empty()) {
    console.PrintText("The race log holds no race yet.");
    console.EndLine();
  }
  console.Finish();
  return 0;
}

}  // namespace zh
