#ifndef SRC_RUN_SHOW_FORMATS_H_
#define SRC_RUN_SHOW_FORMATS_H_

#include <string>
#include <string_view>
#include <vector>

#include "log/race_history.h"
#include "services/text.h"

namespace zh {

// One track's table as the view found it: its records as stored, in the
// file's order.
struct ShownTable {
  Text title;       // the catalogue's title of the track
  Text table_path;  // "C:\TRACKS\OVAL.hsc", as the lookup names it
  std::vector<Text> records;
};

// How a page is made beyond the view's: the server's page links its style
// and script from the server's paths, and may mark a new entry.
struct PageForm {
  bool served = false;      // <link> to /style.css and <script> /app.js
  std::string body_class;   // the body's class, when not empty
  std::string heading = "Top ten laps";
  Text empty_note = "No track has a table yet.";  // shown as text, escaped
  Text marked;              // the record whose row is marked "new"
  Text note;                // a line under the heading, escaped; "" none
  bool history_nav = false;  // links to the tables and the history pages
};

// The JSON and the page in pieces, so that a view writes each table as it
// reads it: the head, every table in turn (index from 0), then the tail
// (count: how many tables there were). Each appends to out.
void JsonHead(std::string& out);
void JsonTable(const ShownTable& table, std::size_t index, std::string& out);
void JsonTail(std::size_t count, std::string& out);
void HtmlHead(std::string& out, const PageForm& form = {});
void HtmlTable(const ShownTable& table, std::string& out, const PageForm& form = {});
void HtmlTail(std::size_t count, std::string& out, const PageForm& form = {});

// The tables as a JSON array, one object per track: "title", "table" and
// "records", each record's fields as stored (blanks kept). Code page 437
// becomes UTF-8; quotes, backslashes and control bytes are escaped.
std::string JsonTables(const std::vector<ShownTable>& tables);

// One self-contained UTF-8 HTML page: a table per track (place, speed, lap
// time, driver, car), the best lap first. No scripts, no external files
// (unless form.served).
std::string HtmlPage(const std::vector<ShownTable>& tables, const PageForm& form = {});

// The page's style sheet, inline in the view's page.
std::string HtmlStyle();

// A table's records ordered best first as the update orders them: by the
// speed's text, byte by byte, an equal speed keeping the older one above.
std::vector<Text> BestFirst(std::vector<Text> records);

// A track's history as lines of the terminal (code page 437, at most 78
// columns): a heading, the races newest first with "*" before each
// driver's personal best (and how many older ones are not shown), then a
// line per driver (races, best, average, last lap).
std::vector<Text> HistoryLines(const TrackHistory& history);

// Histories as JSON: an array of tracks, each with "title", "races"
// (newest first; an unknown date or place is null) and "drivers". Code
// page 437 becomes UTF-8, as in JsonTables.
std::string JsonHistories(const std::vector<TrackHistory>& histories);

// Page text that is UTF-8 already: markup escaped, a control byte as its
// code page 437 glyph, as the tables' page shows one.
void AppendHtmlUtf8(std::string_view text, std::string& out);

// A chart's line: points in the order drawn (x ascending).
struct ChartPoint {
  double x = 0, y = 0;
};
struct ChartSeries {
  Text name;  // code page 437 (UTF-8 where the chart says so), escaped when drawn
  std::vector<ChartPoint> points;
  enum class Look { Line, Step, Dots } look = Look::Line;
};

// A line chart of plain series: each Line series in a colour of its own
// (by its place among them), Step ones as steps to the chart's right
// edge, Dots as points alone.
struct LineChart {
  Text title;  // the SVG's title, escaped
  // The title's and the series' names are UTF-8 (a league member's name),
  // not code page 437.
  bool utf8 = false;
  std::string x_label, y_label;
  std::vector<ChartSeries> series;
};

// The chart as inline SVG and a legend (an HTML list) in a <figure>: no
// script, no style attribute, colours by class from the page's style, so
// that a policy of style-src 'self' holds and the dark scheme applies.
// Axes carry ticks and their labels; without a point it says so.
std::string SvgChart(const LineChart& chart);

// What a track's chart draws at most: its newest races, and a line for
// each of the drivers with most races among them (the others' laps as
// points). The best so far is a step line over every race of the track.
constexpr std::size_t kChartRaces = 200;
constexpr std::size_t kChartDrivers = 8;
// The races of a track's own page listed under its chart.
constexpr std::size_t kPageRaces = 50;

// A track's chart of lap time over its races, numbered from its first.
LineChart HistoryChart(const TrackHistory& history);

// A track's history on a page: its title (a link to href unless empty),
// what is drawn of how many, the chart, the drivers' lines, and with
// races its newest races.
void HtmlHistory(const TrackHistory& history, std::string& out, const std::string& href,
                 bool races);

// Each driver's personal best on each track, driver by driver.
void HtmlBests(const std::vector<TrackHistory>& histories, std::string& out);

}  // namespace zh

#endif  // SRC_RUN_SHOW_FORMATS_H_
