/*
 * Checks the JSON, HTML and SVG text made from score tables and race histories, on strings in
 * memory. Small builders supply the input: fixed-width records for the table views, logged races
 * for the history ones. The output is compared whole, searched for fragments, or scanned by
 * helpers that pick out tags, stray bytes and non-numbers. Races go into HistoryOf newest first,
 * while a chart numbers them from the oldest, so the order of each list decides the expected
 * points.
 */
#include "run/show_formats.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "scores/score_record.h"

namespace zh {
namespace {

// Builds one 75-byte record: speed in 7, lap time in 8, then driver, detail and a blank spare
// field of 20 each. The lap time is fixed because no test here depends on it. Numbers are padded
// on the left and names on the right, so "131.5" is stored as two spaces and the number.
Text Record(const Text& speed, const Text& driver, const Text& detail = "Car") {
  return FitRight(speed, 7) + FitRight("70.000", 8) + FitLeft(driver, 20) + FitLeft(detail, 20) +
         Text(20, ' ');
}

TEST(ShowFormatsTest, JsonEscapesAndConverts) {
  static const struct {
    Text title;
    const char* json;
  } cases[] = {
      {"Oval", "\"Oval\""},
      {"Say \"hi\"", "\"Say \\\"hi\\\"\""},
      {"C:\\X", "\"C:\\\\X\""},
      {Text("a\x01\tb\x7f", 5), "\"a\\u0001\\u0009b\\u007f\""},
      {"C\x93te \x9a\xe1", "\"C\xc3\xb4te \xc3\x9c\xc3\x9f\""},  // ô Ü ß
      {"/<", "\"/<\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string json = JsonTables({ShownTable{c.title, "C:\\T.hsc", {}}});
    // Comparing the whole output fixes the layout and line ends too. The table's path is escaped
    // like the title, so its single backslash comes out doubled.
    EXPECT_EQ(std::string("[\n  {\"title\": ") + c.json +
                  ", \"table\": \"C:\\\\T.hsc\", \"records\": []}\n]\n",
              json);
  }
  EXPECT_EQ("[]\n", JsonTables({}));
}

TEST(ShowFormatsTest, JsonRecordsAsStored) {
  std::string json = JsonTables({ShownTable{"Oval", "C:\\OVAL.hsc", {Record("131.5", "Ann")}}});
  // The padding is part of the stored value: "Ann" keeps its 17 trailing spaces and the blank
  // spare field is still written.
  EXPECT_NE(std::string::npos,
            json.find("{\"speed\": \"  131.5\", \"lap_time\": \"  70.000\", \"driver\": \"Ann"
                      "                 \", \"detail\": \"Car                 \", \"spare\": \"" +
                      std::string(20, ' ') + "\"}"))
      << json;
}

TEST(ShowFormatsTest, BestFirstKeepsTheOlderOfEqualSpeeds) {
  std::vector<Text> records = {Record("120.000", "A"), Record("130.000", "B"),
                               Record("120.000", "C"), Record(" 99.000", "D")};
  std::vector<Text> sorted = BestFirst(records);
  std::string order;
  // Driver names are padded on the right, so the first byte of the field is the one-letter name.
  for (const Text& r : sorted) order += FieldOf(r, kDriver)[0];
  EXPECT_EQ("BACD", order);
}

TEST(ShowFormatsTest, PageIsSelfContainedAndEscapesNames) {
  std::string page = HtmlPage(
      {ShownTable{"<b>Oval</b> & Co", "C:\\OVAL.hsc", {Record("120.000", "<script>x", "a\"b'c")}}});
  // Searched without the closing bracket, so that a script element with attributes would be found
  // too; the page's own markup may hold none either.
  EXPECT_EQ(std::string::npos, page.find("<script"));
  EXPECT_EQ(std::string::npos, page.find("<b>"));
  EXPECT_NE(std::string::npos, page.find("<h2>&lt;b&gt;Oval&lt;/b&gt; &amp; Co</h2>"));
  EXPECT_NE(std::string::npos, page.find("<td>&lt;script&gt;x</td><td>a&quot;b&#39;c</td>"));
  EXPECT_NE(std::string::npos, page.find("<meta charset=\"utf-8\">"));
  EXPECT_NE(std::string::npos, page.find("name=\"viewport\""));
  EXPECT_NE(std::string::npos, page.find("prefers-color-scheme:dark"));
  // These are the ways markup or a style sheet would pull in another file.
  for (const char* external : {"src=", "href=", "url(", "@import"})
    EXPECT_EQ(std::string::npos, page.find(external)) << external;
}

// Every tag of the markup; a name that broke out of its text would add one.
std::vector<std::string> Tags(const std::string& html) {
  std::vector<std::string> tags;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    // For a closing tag the search starts past its slash, which would otherwise end the name at
    // once: "</td>" gives "/td", while "<br/>" gives "br".
    std::size_t end = html.find_first_of(" />", at + 1 + (html[at + 1] == '/'));
    tags.push_back(html.substr(at + 1, end - at - 1));
  }
  return tags;
}

// No control byte but the line end, and UTF-8 throughout.
bool CleanUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence. 0x80 to 0xC1 give 0 and fail: they are
    // continuation bytes or leads of overlong two-byte forms. The size check comes before the
    // loop, so a sequence cut off at the end is never read past.
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A coordinate or tick that is not a number.
bool NotANumber(const std::string& s) {
  // The word boundaries keep ordinary words such as "info" from matching.
  return std::regex_search(s, std::regex("\\b(-?nan|-?inf)\\b"));
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

LoggedRace Lap(const std::string& driver, std::int64_t lap_ms) {
  LoggedRace r;
  r.driver = driver;
  r.track = "Oval";
  r.car = "Car";
  r.lap_ms = lap_ms;
  return r;
}

TEST(ShowFormatsTest, ChartsAndHistoryPagesEscapeEveryName) {
  std::string every;
  // Holds each byte value once, NUL included. Its run "<=>" would show up in Tags as a tag named
  // "=" if it were left unescaped.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::vector<std::string> names = {"\"quoted\" 'name'", "<script>alert(1)</script>",
                                          "'; DROP TABLE race; --", std::string("nul\0here", 8),
                                          every};
  std::vector<LoggedRace> races;
  for (std::size_t i = 0; i < names.size(); ++i) races.push_back(Lap(names[i], 70000 + 100 * i));
  const TrackHistory h = HistoryOf(every, races);
  std::string page;
  HtmlHistory(h, page, "/history/1", true);
  HtmlBests({h}, page);
  std::string chart = SvgChart(HistoryChart(h));
  // The tags the pages and the chart may use themselves; "script" is not among them, so a name
  // that got through as markup fails the lookup.
  const std::set<std::string> written = {
      "section", "/section", "h2",     "/h2",  "h3",     "/h3",      "a",       "/a",
      "p",       "/p",       "figure", "/figure", "svg", "/svg",     "title",   "/title",
      "line",    "text",     "/text",  "path", "g",      "/g",       "polyline", "circle",
      "ul",      "/ul",      "li",     "/li",  "span",   "/span",    "div",     "/div",
      "table",   "/table",   "thead",  "/thead", "tbody", "/tbody",  "tr",      "/tr",
      "th",      "/th",      "td",     "/td"};
  for (const std::string* html : {&page, &chart}) {
    for (const std::string& tag : Tags(*html)) EXPECT_EQ(1u, written.count(tag)) << tag;
    EXPECT_TRUE(CleanUtf8(*html));
    EXPECT_EQ(std::string::npos, html->find(" style="));
    EXPECT_FALSE(NotANumber(*html));
  }
  EXPECT_NE(std::string::npos, chart.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_NE(std::string::npos, chart.find("&quot;quoted&quot; &#39;name&#39;"));
  // A line and a legend entry for each driver, and the best so far.
  EXPECT_EQ(static_cast<int>(names.size()), Count(chart, "<g class=\"c"));
  // The driver groups counted above have a class starting with "c", so this one is not among them.
  EXPECT_EQ(1, Count(chart, "<g class=\"best\""));
  EXPECT_EQ(static_cast<int>(names.size()) + 1, Count(chart, "<li>"));
}

TEST(ShowFormatsTest, ChartOfNoRaceOneRaceAndTies) {
  const std::string empty = SvgChart(HistoryChart(HistoryOf("Oval", {})));
  EXPECT_NE(std::string::npos, empty.find("No lap time to draw"));
  EXPECT_EQ(0, Count(empty, "<circle"));
  EXPECT_EQ(0, Count(empty, "<polyline"));

  // One race: a point, no line to draw, and axes that still have a range.
  const std::string one = SvgChart(HistoryChart(HistoryOf("Oval", {Lap("A", 71508)})));
  // The chart also has a best-so-far series, which must add no circle of its own.
  EXPECT_EQ(1, Count(one, "<circle"));
  EXPECT_EQ(0, Count(one, "<polyline"));
  EXPECT_FALSE(NotANumber(one));
  EXPECT_NE(std::string::npos, one.find(">1</text>"));

  // Newest first: B ties A's best later; the best so far steps down once
  // to it, at A's race, and B's equal lap does not step again.
  const LineChart ties =
      HistoryChart(HistoryOf("Oval", {Lap("B", 70000), Lap("A", 70000), Lap("A", 72000)}));
  // Oldest first, the races are 1: A 72.0, 2: A 70.0, 3: B 70.0, in seconds. That gives A two
  // points, B one, and the best so far the points (1, 72.0) and (2, 70.0).
  ASSERT_EQ(3u, ties.series.size());
  EXPECT_EQ("A", ties.series[0].name);
  EXPECT_EQ(2u, ties.series[0].points.size());
  EXPECT_EQ(1u, ties.series[1].points.size());
  const ChartSeries& best = ties.series[2];
  EXPECT_EQ(ChartSeries::Look::Step, best.look);
  ASSERT_EQ(2u, best.points.size());
  EXPECT_EQ(1, best.points[0].x);
  EXPECT_EQ(72.0, best.points[0].y);
  EXPECT_EQ(2, best.points[1].x);
  EXPECT_EQ(70.0, best.points[1].y);
}

TEST(ShowFormatsTest, ChartDrawsTheNewestRacesAndABestOverAll) {
  // 1,000 races of 20 drivers; the best before the newest ones is faster
  // than any of them, so the best so far is that lap all along.
  std::vector<LoggedRace> races;
  for (int i = 0; i < 1000; ++i)
    races.push_back(Lap("Driver " + std::to_string(i % 20), 70000 + i % 7 * 100));
  std::vector<DriverSummary> drivers;
  // 20 drivers with 50 races each make the 1,000 races; the list of races is cut below, so the
  // total has to come from these summaries.
  for (int d = 0; d < 20; ++d) drivers.push_back({"Driver " + std::to_string(d), 50, 69000});
  races.resize(kChartRaces + 20);  // what the log gives of the newest
  TrackHistory h = HistoryOf("Oval", races, drivers);
  h.best_before_ms = 65000;
  const LineChart chart = HistoryChart(h);
  std::size_t points = 0, lines = 0;
  for (const ChartSeries& s : chart.series) {
    // The step series repeats laps already drawn, so it is left out of the count. The points of
    // the drivers without a line of their own still count towards the 200.
    if (s.look != ChartSeries::Look::Step) points += s.points.size();
    if (s.look == ChartSeries::Look::Line) ++lines;
  }
  EXPECT_EQ(kChartRaces, points);
  EXPECT_EQ(kChartDrivers, lines);
  // 20 drivers less the 8 with a line leave 12, gathered in the series that follows those lines.
  EXPECT_EQ("Other drivers (12)", chart.series[kChartDrivers].name);
  const ChartSeries& best = chart.series.back();
  ASSERT_EQ(1u, best.points.size());
  EXPECT_EQ(65.0, best.points[0].y);
  // The drawn races are numbers 801 to 1,000, so the single best point stands at 1000 - 200 + 1 =
  // 801.
  EXPECT_EQ(1000.0 - kChartRaces + 1, best.points[0].x);
  std::string page;
  HtmlHistory(h, page, "", false);
  EXPECT_NE(std::string::npos,
            page.find("1,000 races; the newest 200 drawn, the best so far over every race; "
                      "a line for 8 of 20 drivers."));
}

TEST(ShowFormatsTest, BestsGatherEachDriversTracks) {
  // B is both newer and faster on Oval, yet A's rows are expected first, so neither recency nor
  // speed orders the drivers.
  const TrackHistory oval = HistoryOf("Oval", {Lap("B", 71000), Lap("A", 72000)});
  const TrackHistory hill = HistoryOf("Hill", {Lap("A", 81000)});
  std::string out;
  HtmlBests({oval, hill}, out);
  // Driver by driver, each driver's tracks in the log's order.
  const std::regex row("<tr><td>([^<]*)</td><td>([^<]*)</td><td class=\"n\">([^<]*)</td>");
  std::vector<std::string> rows;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator();
       ++it)
    rows.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
  EXPECT_EQ((std::vector<std::string>{"A Oval 72.000", "A Hill 81.000", "B Oval 71.000"}), rows);
  // Emptied so that the message can only come from the call without histories.
  out.clear();
  HtmlBests({}, out);
  EXPECT_NE(std::string::npos, out.find("No race yet."));
}

}  // namespace
}  // namespace zh
