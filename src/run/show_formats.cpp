/*
 * Turns score tables and race histories already in memory into text: JSON, HTML pages with inline
 * SVG charts, and plain lines for a terminal. Nearly all the work is appending to a string the
 * caller owns, so a document comes out right only if its head, its items and its tail are added in
 * that order, as JsonTables and HtmlPage do. The tail is told the number of items, so that an
 * empty document still closes properly. Names and titles pass through one of the escapers at the
 * top on their way out. A history page goes further: HistoryChart picks the series from a track's
 * races, SvgChart scales and draws them, and HtmlHistory sets tables around the result.
 */
#include "run/show_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "base/cp437.h"
#include "scores/score_record.h"

namespace zh {

namespace {

// Bytes that go into the output as they are: printable ASCII but for the
// ones the form escapes. Runs of them are appended at once.
struct PlainBytes {
  // Indexed by byte value. Bytes from 0x80 up stay false, so code page 437 letters leave the fast
  // path and are turned into UTF-8 one at a time.
  bool plain[256] = {};
  constexpr explicit PlainBytes(const char* escaped) {
    for (int b = 0x20; b < 0x7F; ++b) plain[b] = true;
    for (; *escaped; ++escaped) plain[static_cast<unsigned char>(*escaped)] = false;
  }
  // Gives the index just past the run that starts at i: i itself when that byte needs care,
  // text.size() when the rest is plain. The cast matters where char is signed, since a byte such
  // as 0x81 would otherwise index before the array.
  std::size_t RunFrom(std::string_view text, std::size_t i) const {
    while (i < text.size() && plain[static_cast<unsigned char>(text[i])]) ++i;
    return i;
  }
};
constexpr PlainBytes kJsonPlain("\"\\");
constexpr PlainBytes kHtmlPlain("&<>\"'");

// A text as a JSON string: code page 437 glyphs as UTF-8, quotes and
// backslashes escaped, control bytes as \u escapes (not as PC glyphs).
void AppendJsonString(std::string_view text, std::string& out) {
  out += '"';
  // Each pass copies one plain run and then deals with the single byte that stopped it. For a"b
  // the first pass copies a, writes the escaped quote and sets i to 2; the second copies b and
  // leaves.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = kJsonPlain.RunFrom(text, i);
    out.append(text, i, run - i);
    // Must come before text[run] is looked at: a run that reaches the end has no byte after it.
    if (run == text.size()) break;
    unsigned char byte = static_cast<unsigned char>(text[run]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      // Only bytes from 0x80 up get here, as the rest are plain or handled above.
      out += Cp437Glyph(byte, true);
    }
    i = run + 1;
  }
  out += '"';
}

// Page text: code page 437 glyphs as UTF-8, markup characters escaped.
void AppendHtmlText(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = kHtmlPlain.RunFrom(text, i);
    out.append(text, i, run - i);
    if (run == text.size()) break;
    switch (text[run]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Unlike in the JSON form, control bytes and 0x7F come here too and are shown as glyphs,
      // along with the bytes from 0x80 up.
      default:
        out += Cp437Glyph(static_cast<unsigned char>(text[run]), true);
    }
    i = run + 1;
  }
}

// A record's field as it is, and without its blanks on either side.
std::string_view Field(const Text& record, RecordField field) {
  // The view points into the record and is good only while the record lives. A record that ends
  // inside the field gives a shorter view; one that ends before the field's offset makes substr
  // throw std::out_of_range.
  return std::string_view(record).substr(static_cast<std::size_t>(field.offset),
                                         static_cast<std::size_t>(field.width));
}

// Takes off spaces only, no other white space; a field of nothing but blanks comes out empty.
std::string_view Trimmed(const Text& record, RecordField field) {
  std::string_view s = Field(record, field);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The classes here are tied to the markup below. SvgChart deals out c0 to c7, and each sets stroke
// and fill for the drawing and color for the legend key, whose border takes the text colour. The
// first body row is highlighted because HtmlTable puts the best record there; class plain turns
// that off for tables in another order. The dark rules for c0 to c7 have the same weight as the
// light ones, so they must stay after them.
constexpr char kStyle[] =
    ":root{color-scheme:light dark;--bg:#fafafa;--fg:#1d1d1f;--dim:#5f6368;--rule:#d5d8dc;"
    "--head:#eceff3;--best:#006d80}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#0b0b0c;--fg:#d4d4d4;--dim:#9aa0a6;"
    "--rule:#34373b;--head:#17191c;--best:#5ff0f0}}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0 auto;max-width:60rem;padding:1rem;background:var(--bg);color:var(--fg);"
    "font:16px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}\n"
    "h1{font-size:1.6rem;margin:.5rem 0 1rem}\n"
    "h2{font-size:1.15rem;margin:1.75rem 0 .5rem}\n"
    ".scroll{overflow-x:auto}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{padding:.35rem .6rem;border-bottom:1px solid var(--rule);text-align:left;"
    "white-space:nowrap}\n"
    "th{background:var(--head);color:var(--dim);font-weight:600;font-size:.85rem}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums}\n"
    "tbody tr:first-child td{color:var(--best);font-weight:700}\n"
    "p{color:var(--dim)}\n"
    "a{color:#0b57d0}\n"
    "@media (prefers-color-scheme:dark){a{color:#8ab4f8}}\n"
    "nav a{margin-right:1rem}\n"
    "table.plain tbody tr:first-child td{color:inherit;font-weight:400}\n"
    "p.note{color:var(--fg);font-weight:700}\n"
    ".chart{margin:.5rem 0}\n"
    ".chart svg{display:block;width:100%;height:auto}\n"
    ".chart text{font-size:12px;fill:var(--dim)}\n"
    ".chart .axis{stroke:var(--dim);stroke-width:1}\n"
    ".chart .grid{stroke:var(--rule);stroke-width:1}\n"
    ".chart polyline,.chart .best{fill:none;stroke-width:2}\n"
    ".chart .best{stroke:var(--fg);stroke-dasharray:6 3}\n"
    ".chart .other{fill:var(--dim);opacity:.6}\n"
    ".legend{list-style:none;padding:0;margin:.25rem 0;display:flex;flex-wrap:wrap;"
    "gap:.25rem 1rem;font-size:.9rem}\n"
    ".key{display:inline-block;width:1.2rem;height:0;border-top:3px solid;"
    "vertical-align:middle;margin-right:.35rem}\n"
    ".key.best{border-top-style:dashed;border-color:var(--fg)}\n"
    ".key.other{border-color:var(--dim)}\n"
    ".c0{stroke:#1f77b4;color:#1f77b4;fill:#1f77b4}.c1{stroke:#d62728;color:#d62728;fill:#d62728}"
    ".c2{stroke:#2ca02c;color:#2ca02c;fill:#2ca02c}.c3{stroke:#9467bd;color:#9467bd;fill:#9467bd}"
    ".c4{stroke:#b35900;color:#b35900;fill:#b35900}.c5{stroke:#e377c2;color:#e377c2;fill:#e377c2}"
    ".c6{stroke:#17becf;color:#17becf;fill:#17becf}.c7{stroke:#8c8c00;color:#8c8c00;fill:#8c8c00}\n"
    "@media (prefers-color-scheme:dark){.c0{stroke:#6cb4ff;color:#6cb4ff;fill:#6cb4ff}"
    ".c1{stroke:#ff6b6b;color:#ff6b6b;fill:#ff6b6b}.c2{stroke:#6fdc6f;color:#6fdc6f;fill:#6fdc6f}"
    ".c3{stroke:#c8a2ff;color:#c8a2ff;fill:#c8a2ff}.c4{stroke:#ffa94d;color:#ffa94d;fill:#ffa94d}"
    ".c5{stroke:#ff9ad5;color:#ff9ad5;fill:#ff9ad5}.c6{stroke:#5ff0f0;color:#5ff0f0;fill:#5ff0f0}"
    ".c7{stroke:#e0e05a;color:#e0e05a;fill:#e0e05a}}\n"
    "@media (max-width:40rem){body{padding:.5rem;font-size:13px}th,td{padding:.3rem .3rem;"
    "white-space:normal}td.n{white-space:nowrap}.chart text{font-size:15px}}\n";

}  // namespace

// For text that is UTF-8 already: bytes from 0x80 up go through untouched, where AppendHtmlText
// would take each for a code page 437 letter. Checking byte by byte is sound because every byte of
// a multi-byte UTF-8 character is 0x80 or more and cannot look like markup.
void AppendHtmlUtf8(std::string_view text, std::string& out) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
      AppendHtmlText(std::string_view(reinterpret_cast<const char*>(&c), 1), out);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Works on its own copy, so the caller's stored order stays as it was. The sort is stable: records
// of equal speed keep the order they were stored in.
std::vector<Text> BestFirst(std::vector<Text> records) {
  std::stable_sort(records.begin(), records.end(), [](const Text& a, const Text& b) {
    return CompareText(FieldOf(a, kSpeed), FieldOf(b, kSpeed)) > 0;
  });
  return records;
}

void JsonHead(std::string& out) { out += "["; }

// The comma is written before an item, not after it, so the writer need not know which table is
// last. index must therefore be 0 for the first table and something else for the others. Fields go
// out at full stored width, blanks included, and records in stored order, unlike in the HTML form.
void JsonTable(const ShownTable& table, std::size_t index, std::string& out) {
  out += index == 0 ? "\n  {\"title\": " : ",\n  {\"title\": ";
  AppendJsonString(table.title, out);
  out += ", \"table\": ";
  AppendJsonString(table.table_path, out);
  out += ", \"records\": [";
  // The names carry the punctuation: the first opens the object and the others begin with a comma.
  // A new field goes after the first entry, in the same style.
  constexpr struct {
    const char* name;
    RecordField field;
  } kFields[] = {{"    {\"speed\": ", kSpeed},
                 {", \"lap_time\": ", kLapTime},
                 {", \"driver\": ", kDriver},
                 {", \"detail\": ", kDetail},
                 {", \"spare\": ", kSpare}};
  for (std::size_t r = 0; r < table.records.size(); ++r) {
    out += r == 0 ? "\n" : ",\n";
    for (const auto& f : kFields) {
      out += f.name;
      AppendJsonString(Field(table.records[r], f.field), out);
    }
    out += '}';
  }
  out += table.records.empty() ? "]}" : "\n  ]}";
}

// A table ends without a line break, so one is added before the bracket. With a count of 0 the
// bracket follows the head directly and the document is [] on one line.
void JsonTail(std::size_t count, std::string& out) { out += count == 0 ? "]\n" : "\n]\n"; }

std::string JsonTables(const std::vector<ShownTable>& tables) {
  std::string s;
  JsonHead(s);
  for (std::size_t t = 0; t < tables.size(); ++t) JsonTable(tables[t], t, s);
  JsonTail(tables.size(), s);
  return s;
}

// The same text that HtmlHead embeds in a page that is not served.
std::string HtmlStyle() { return kStyle; }

void HtmlHead(std::string& out, const PageForm& form) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>" + form.heading + "</title>\n";
  // A served page asks for its style and script by path; any other page carries the style inside
  // it and has no script, so it can be opened as a single file.
  if (form.served) {
    out += "<link rel=\"stylesheet\" href=\"/style.css\">\n"
           "<script src=\"/app.js\" defer></script>\n";
  } else {
    out += "<style>\n";
    out += kStyle;
    out += "</style>\n";
  }
  out += "</head>\n";
  out += form.body_class.empty() ? "<body>\n" : "<body class=\"" + form.body_class + "\">\n";
  out += "<h1>" + form.heading + "</h1>\n";
  if (form.history_nav) {
    out += "<nav><a href=\"/\">Tables</a><a href=\"/history\">History</a>"
           "<a href=\"/history/drivers\">Personal bests</a></nav>\n";
  }
  if (!form.note.empty()) {
    out += "<p class=\"note\">";
    AppendHtmlText(form.note, out);
    out += "</p>\n";
  }
}

// Places are not stored in the records: they are counted from the order BestFirst gives, so
// records of equal speed still get different places.
void HtmlTable(const ShownTable& table, std::string& out, const PageForm& form) {
  out += "<section>\n<h2>";
  AppendHtmlText(table.title, out);
  out += "</h2>\n<div class=\"scroll\"><table>\n";
  out += "<thead><tr><th class=\"n\">Place</th><th class=\"n\">Speed (mph)</th>"
         "<th class=\"n\">Lap time (s)</th><th>Driver</th><th>Car</th></tr></thead>\n<tbody>\n";
  int place = 0;
  // Two records can be the same byte for byte, and only the first match may get the class. The
  // comparison uses the whole stored record, blanks included, so form.marked must be in stored
  // form too.
  bool marked = false;
  // The loop keeps the sorted copy alive to its end, which the views from Trimmed depend on.
  for (const Text& record : BestFirst(table.records)) {
    const bool mark = !marked && !form.marked.empty() && record == form.marked;
    marked = marked || mark;
    out += mark ? "<tr class=\"new\">" : "<tr>";
    out += "<td class=\"n\">" + std::to_string(++place) + "</td><td class=\"n\">";
    AppendHtmlText(Trimmed(record, kSpeed), out);
    out += "</td><td class=\"n\">";
    AppendHtmlText(Trimmed(record, kLapTime), out);
    out += "</td><td>";
    AppendHtmlText(Trimmed(record, kDriver), out);
    out += "</td><td>";
    AppendHtmlText(Trimmed(record, kDetail), out);
    out += "</td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n</section>\n";
}

// count is the number of items written before; 0 puts the form's note where they would have been.
void HtmlTail(std::size_t count, std::string& out, const PageForm& form) {
  if (count == 0) {
    out += "<p>";
    AppendHtmlText(form.empty_note, out);
    out += "</p>\n";
  }
  out += "</body>\n</html>\n";
}

std::string HtmlPage(const std::vector<ShownTable>& tables, const PageForm& form) {
  std::string s;
  HtmlHead(s, form);
  for (const ShownTable& table : tables) HtmlTable(table, s, form);
  HtmlTail(tables.size(), s, form);
  return s;
}

namespace {

// The text cut or filled with blanks to width.
Text Column(const Text& text, std::size_t width) {
  Text t = text.substr(0, width);
  t.resize(width, ' ');
  return t;
}

// Text that is too long is kept whole: a large number pushes the line out of its columns instead
// of losing digits.
Text Right(const Text& text, std::size_t width) {
  return text.size() >= width ? text : Text(width - text.size(), ' ') + text;
}

// Control bytes would move the terminal's cursor: a name shows them as blanks.
Text Shown(Text text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

void AppendJsonNumberOrNull(std::int64_t n, bool known, std::string& out) {
  out += known ? std::to_string(n) : std::string("null");
}

// The lap goes out without quotes, as a JSON number, so LapText has to give a bare decimal here. A
// lap of 0 or less counts as not known.
void AppendJsonLap(std::int64_t ms, std::string& out) {
  out += ms > 0 ? LapText(ms) : std::string("null");
}

// A time as a civil-time string, null when it is not known (0).
void AppendJsonTime(std::int64_t time, std::string& out) {
  if (time != 0) {
    AppendJsonString(CivilTime(time), out);
  } else {
    out += "null";
  }
}

}  // namespace

// personal_best runs parallel to races, one entry for each. races may hold only the newest part of
// the history, while total counts all of it.
std::vector<Text> HistoryLines(const TrackHistory& h) {
  std::vector<Text> lines;
  const std::size_t n = h.races.size();
  lines.push_back(Shown(h.track) + ": " + std::to_string(h.total) +
                  (h.total == 1 ? " race" : " races") +
                  ", newest first; * a driver's personal best");
  lines.push_back("  Entered (UTC)     Driver               Car / Team            Lap    Place");
  for (std::size_t i = 0; i < n; ++i) {
    const LoggedRace& r = h.races[i];
    const Text when = r.entered != 0 ? CivilTime(r.entered) : Text("from the table");
    const Text detail = r.team.empty() ? r.car : r.car + " / " + r.team;
    // The widths have to agree with the heading line pushed above: 2 for the mark, 16 and 2
    // blanks, 20 and 1 blank, 20, then 8 and 6 set to the right. Shown comes before Column, so
    // control bytes are gone before the text is cut.
    lines.push_back(Text(h.personal_best[i] ? "* " : "  ") + Column(when, 16) + "  " +
                    Column(Shown(r.driver), 20) + " " + Column(Shown(detail), 20) +
                    Right(LapText(r.lap_ms), 8) +
                    Right(r.place > 0 ? std::to_string(r.place) : "-", 6));
  }
  // With a total of 250 and 20 races held, the line speaks of 230 older ones. The test also keeps
  // the unsigned difference from being written when nothing was left out.
  if (h.total > n)
    lines.push_back("  and " + std::to_string(h.total - n) + " older; --json gives every race");
  lines.push_back("  Driver               Races      Best   Average      Last");
  for (const DriverSummary& d : h.drivers)
    lines.push_back("  " + Column(Shown(d.driver), 20) + Right(std::to_string(d.races), 6) +
                    Right(LapText(d.best_ms), 10) + Right(LapText(d.average_ms), 10) +
                    Right(LapText(d.last_ms), 10));
  return lines;
}

// Uses the comma-first layout of JsonTable at each level: tracks, races and drivers. An empty list
// closes on the same line, and no tracks at all gives [].
std::string JsonHistories(const std::vector<TrackHistory>& histories) {
  std::string out = "[";
  for (std::size_t t = 0; t < histories.size(); ++t) {
    const TrackHistory& h = histories[t];
    out += t == 0 ? "\n  {\"title\": " : ",\n  {\"title\": ";
    AppendJsonString(h.track, out);
    out += ", \"races\": [";
    for (std::size_t i = 0; i < h.races.size(); ++i) {
      const LoggedRace& r = h.races[i];
      out += i == 0 ? "\n    {" : ",\n    {";
      out += "\"entered\": ";
      AppendJsonTime(r.entered, out);
      out += ", \"results_time\": ";
      AppendJsonTime(r.results_time, out);
      out += ", \"table\": ";
      AppendJsonString(r.table_path, out);
      out += ", \"driver\": ";
      AppendJsonString(r.driver, out);
      out += ", \"car\": ";
      AppendJsonString(r.car, out);
      out += ", \"team\": ";
      AppendJsonString(r.team, out);
      out += ", \"lap\": ";
      AppendJsonLap(r.lap_ms, out);
      out += ", \"lap_speed\": ";
      AppendJsonString(r.lap_speed, out);
      out += ", \"average_speed\": ";
      AppendJsonString(r.average_speed, out);
      out += ", \"weather\": ";
      AppendJsonString(r.weather, out);
      out += ", \"place\": ";
      AppendJsonNumberOrNull(r.place, r.place > 0, out);
      out += ", \"personal_best\": ";
      // The text after the flag also closes the race's object, so a further field has to go before
      // this one.
      out += h.personal_best[i] ? "true}" : "false}";
    }
    out += h.races.empty() ? "], \"drivers\": [" : "\n  ], \"drivers\": [";
    for (std::size_t i = 0; i < h.drivers.size(); ++i) {
      const DriverSummary& d = h.drivers[i];
      out += i == 0 ? "\n    {\"driver\": " : ",\n    {\"driver\": ";
      AppendJsonString(d.driver, out);
      out += ", \"races\": " + std::to_string(d.races) + ", \"best\": ";
      AppendJsonLap(d.best_ms, out);
      out += ", \"average\": ";
      AppendJsonLap(d.average_ms, out);
      out += ", \"last\": ";
      AppendJsonLap(d.last_ms, out);
      out += "}";
    }
    out += h.drivers.empty() ? "]}" : "\n  ]}";
  }
  out += histories.empty() ? "]\n" : "\n]\n";
  return out;
}

namespace {

// The chart's box in the SVG's own units, and its plot inside it.
constexpr double kWidth = 480, kHeight = 270;
// The plot runs from 62 to 470 across and from 10 to 226 down. The left margin holds the tick
// texts and the turned label, the bottom one the tick texts with the x label under them.
constexpr double kLeft = 62, kRight = 10, kTop = 10, kBottom = 44;

// One decimal is a tenth of an SVG unit, which keeps the drawing's text short.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A step of 1, 2 or 5 times a power of ten, near span / 4.
double TickStep(double span) {
  // span must be above 0, as log10 has no finite value there; AxisOf sees to that. A span of 11
  // gives 2.75 here, the power of ten is 1, and 2.75 is between 2 and 5, so the step is 2.
  // Rounding down like this leaves between 4 and 10 steps in the span.
  const double rough = span / 4;
  double step = std::pow(10.0, std::floor(std::log10(rough)));
  if (rough / step >= 5) {
    step *= 5;
  } else if (rough / step >= 2) {
    step *= 2;
  }
  return step;
}

// hi must be greater than lo, or At divides by zero. from may be greater than to, which turns the
// direction round: SvgChart does so for y, because SVG counts downward.
struct Axis {
  double lo = 0, hi = 1;
  // Where v falls between from and to.
  double At(double v, double from, double to) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

// The range of the values with a margin, so that no point lies on the
// frame; widened when it is a single value.
Axis AxisOf(double lo, double hi, double widen, double margin) {
  // A single value of 5 with widen 0.5 gives 4.5 to 5.5 and so lands in the middle. Otherwise
  // margin is a share of the span added at both ends: 60 to 70 with 0.05 gives 59.5 to 70.5.
  if (hi - lo < 1e-9) return {lo - widen, hi + widen};
  return {lo - (hi - lo) * margin, hi + (hi - lo) * margin};
}

std::string TickText(double v, double step) {
  if (std::fabs(v) < step * 1e-6) v = 0;  // never "-0"
  // Just enough decimals to tell neighbouring ticks apart: none for a step of 1 or more, 1 for
  // 0.2, 2 for 0.05. The small amount taken off keeps a rounding error in log10 from adding a
  // decimal when the step is an exact power of ten.
  const int places = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  return text;
}

std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 that is
    // at i = 1 and i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Finds the range of all points first, since every coordinate depends on it, then writes the grid,
// the axes and the series, later ones lying on top. The legend is gathered in the same loop as the
// series, so both use the same class, but it is HTML and follows the closed SVG.
std::string SvgChart(const LineChart& chart) {
  bool any = false;
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
  for (const ChartSeries& series : chart.series) {
    for (const ChartPoint& p : series.points) {
      // The first point sets the range. Starting from the zeros would stretch the y axis down to 0
      // and flatten the lines.
      if (!any) {
        x_lo = x_hi = p.x;
        y_lo = y_hi = p.y;
        any = true;
      }
      x_lo = std::min(x_lo, p.x);
      x_hi = std::max(x_hi, p.x);
      y_lo = std::min(y_lo, p.y);
      y_hi = std::max(y_hi, p.y);
    }
  }
  const Axis x = AxisOf(x_lo, x_hi, 0.5, 0.02);
  const Axis y = AxisOf(y_lo, y_hi, 0.5, 0.05);
  const double left = kLeft, right = kWidth - kRight, top = kTop, bottom = kHeight - kBottom;
  std::string out = "<figure class=\"chart\">\n<svg viewBox=\"0 0 " + Number(kWidth) + " " +
                    Number(kHeight) + "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">\n<title>";
  // The utf8 flag covers the title and the series names; the axis labels are always taken as code
  // page 437.
  const auto text = [&chart](std::string_view t, std::string& to) {
    chart.utf8 ? AppendHtmlUtf8(t, to) : AppendHtmlText(t, to);
  };
  text(chart.title, out);
  out += "</title>\n";
  if (any) {
    // Ticks and their grid; y grows upward.
    const double y_step = TickStep(y.hi - y.lo);
    // Starts at the first multiple of the step inside the range: from 59.5 with a step of 2 that
    // is 60, and the ticks go on to 70 for an upper end of 70.5. The small tolerances keep a tick
    // that falls on either end from being lost to rounding as v adds up.
    for (double v = std::ceil(y.lo / y_step - 1e-9) * y_step; v <= y.hi + y_step * 1e-6;
         v += y_step) {
      const std::string at = Number(y.At(v, bottom, top));
      out += "<line class=\"grid\" x1=\"" + Number(left) + "\" x2=\"" + Number(right) + "\" y1=\"" +
             at + "\" y2=\"" + at + "\"/><text x=\"" + Number(left - 4) + "\" y=\"" + at +
             "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + TickText(v, y_step) +
             "</text>\n";
    }
    // HistoryChart puts race numbers on this axis, so ticks must be whole. Races 1 to 3 span 2.08
    // with the margin, which alone would give a step of 0.5; it becomes 1.
    const double x_step = std::max(1.0, std::round(TickStep(x.hi - x.lo)));
    for (double v = std::ceil(x.lo / x_step - 1e-9) * x_step; v <= x.hi + 1e-6; v += x_step) {
      const std::string at = Number(x.At(v, left, right));
      out += "<line class=\"axis\" x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + Number(bottom) +
             "\" y2=\"" + Number(bottom + 4) + "\"/><text x=\"" + at + "\" y=\"" +
             Number(bottom + 16) + "\" text-anchor=\"middle\">" + TickText(v, x_step) +
             "</text>\n";
    }
  } else {
    out += "<text x=\"" + Number((left + right) / 2) + "\" y=\"" + Number((top + bottom) / 2) +
           "\" text-anchor=\"middle\">No lap time to draw</text>\n";
  }
  out += "<path class=\"axis\" fill=\"none\" d=\"M" + Number(left) + " " + Number(top) + "V" +
         Number(bottom) + "H" + Number(right) + "\"/>\n";
  out += "<text x=\"" + Number((left + right) / 2) + "\" y=\"" + Number(kHeight - 6) +
         "\" text-anchor=\"middle\">";
  AppendHtmlText(chart.x_label, out);
  // After the turn, x runs up the page and y to the right. The plot's middle at 118 is therefore x
  // = -118, and y is the distance from the left edge.
  out += "</text>\n<text transform=\"rotate(-90)\" x=\"" + Number(-(top + bottom) / 2) +
         "\" y=\"14\" text-anchor=\"middle\">";
  AppendHtmlText(chart.y_label, out);
  out += "</text>\n";
  std::string legend = "<ul class=\"legend\">\n";
  std::size_t colour = 0;
  for (const ChartSeries& series : chart.series) {
    std::string look;
    // Only lines use up a colour, so dots and steps in between do not shift them. The ninth line
    // starts again at c0; the 8 must match the number of colour classes in kStyle.
    if (series.look == ChartSeries::Look::Line) look = "c" + std::to_string(colour++ % 8);
    if (series.look == ChartSeries::Look::Step) look = "best";
    if (series.look == ChartSeries::Look::Dots) look = "other";
    out += "<g class=\"" + look + "\"><title>";
    text(series.name, out);
    out += "</title>\n";
    if (series.look == ChartSeries::Look::Step && !series.points.empty()) {
      const auto at = [&](const ChartPoint& p) {
        return std::pair(Number(x.At(p.x, left, right)), Number(y.At(p.y, bottom, top)));
      };
      out += "<path class=\"best\" d=\"M" + at(series.points[0]).first + " " +
             at(series.points[0]).second;
      // Across first, then up or down: the old best holds until the race that beats it. The last
      // stretch runs on to the plot's right edge, as that best still stands.
      for (std::size_t i = 1; i < series.points.size(); ++i)
        out += "H" + at(series.points[i]).first + "V" + at(series.points[i]).second;
      out += "H" + Number(right) + "\"/>\n";
    } else {
      // A line needs two points; a driver with one race gets the circle alone.
      if (series.look == ChartSeries::Look::Line && series.points.size() > 1) {
        out += "<polyline points=\"";
        for (const ChartPoint& p : series.points)
          out += Number(x.At(p.x, left, right)) + "," + Number(y.At(p.y, bottom, top)) + " ";
        // Replaces the blank after the last point with the attribute's closing quote.
        out.back() = '"';
        out += "/>\n";
      }
      const char* r = series.look == ChartSeries::Look::Dots ? "2" : "2.5";
      for (const ChartPoint& p : series.points)
        out += "<circle cx=\"" + Number(x.At(p.x, left, right)) + "\" cy=\"" +
               Number(y.At(p.y, bottom, top)) + "\" r=\"" + r + "\"/>";
      if (!series.points.empty()) out += "\n";
    }
    out += "</g>\n";
    legend += "<li><span class=\"key " + look + "\"></span>";
    text(series.name, legend);
    legend += "</li>\n";
  }
  out += "</svg>\n" + legend + "</ul>\n</figure>\n";
  return out;
}

// Takes the newest races, at most kChartRaces of them, and gives the series in the order they are
// drawn: drivers' lines, then the other drivers' dots, then the best so far. Races without a lap
// time are left out everywhere but still count in the race numbers.
LineChart HistoryChart(const TrackHistory& h) {
  LineChart chart;
  chart.title = "Lap time over the races of " + h.track;
  chart.x_label = "Race";
  chart.y_label = "Lap time (s)";
  const std::size_t n = std::min(h.races.size(), kChartRaces);
  // The drivers with most timed races drawn; of as many, the faster.
  std::map<std::string, std::pair<std::size_t, std::int64_t>> counts;
  for (std::size_t i = 0; i < n; ++i) {
    const LoggedRace& r = h.races[i];
    if (r.lap_ms <= 0) continue;
    auto& c = counts[r.driver];
    ++c.first;
    // 0 stands for no lap yet. It cannot be mistaken for a real one, since laps of 0 or less were
    // skipped above.
    c.second = c.second == 0 ? r.lap_ms : std::min(c.second, r.lap_ms);
  }
  std::vector<std::string> drawn;
  for (const auto& [driver, c] : counts) drawn.push_back(driver);
  // The names come from the map in sorted order and the sort is stable, so drivers equal in both
  // races and best lap stay in name order and the choice is the same each time. Each name is a key
  // of counts already, so the lookups add nothing.
  std::stable_sort(drawn.begin(), drawn.end(), [&](const std::string& a, const std::string& b) {
    if (counts[a].first != counts[b].first) return counts[a].first > counts[b].first;
    return counts[a].second < counts[b].second;
  });
  const std::size_t lines = std::min(drawn.size(), kChartDrivers);
  std::map<std::string, std::size_t> line_of;
  for (std::size_t i = 0; i < lines; ++i) {
    // The driver's rank is also the position in chart.series, as nothing but these lines has been
    // added yet. The other two series must therefore be added after the points are dealt out.
    line_of[drawn[i]] = i;
    chart.series.push_back({drawn[i], {}, ChartSeries::Look::Line});
  }
  ChartSeries others{"Other drivers (" + std::to_string(drawn.size() - lines) + ")", {},
                     ChartSeries::Look::Dots};
  ChartSeries best{"Best so far", {}, ChartSeries::Look::Step};
  // The best from before these races, or 0 when there is none.
  std::int64_t so_far = h.best_before_ms;
  // Oldest first; a race's number counts every race of the track.
  for (std::size_t i = n; i-- > 0;) {
    const LoggedRace& r = h.races[i];
    if (r.lap_ms <= 0) continue;
    // races[0] is the newest and gets the number total: with a total of 250, i = 0 is race 250 and
    // i = 99 is race 151.
    const ChartPoint p{static_cast<double>(h.total - i), static_cast<double>(r.lap_ms) / 1000};
    auto it = line_of.find(r.driver);
    (it != line_of.end() ? chart.series[it->second] : others).points.push_back(p);
    // Only a faster lap adds a step; an equal one does not. If an earlier best of 61200 ms stands
    // and the first race here takes 62000, the branch below starts the line at that race at 61.2,
    // and a later 60900 drops it to 60.9.
    if (so_far == 0 || r.lap_ms < so_far) {
      so_far = r.lap_ms;
      best.points.push_back(p);
    } else if (best.points.empty()) {
      best.points.push_back({p.x, static_cast<double>(so_far) / 1000});
    }
  }
  // An empty series is not added, as it would still get an entry in the legend.
  if (!others.points.empty()) chart.series.push_back(std::move(others));
  if (!best.points.empty()) chart.series.push_back(std::move(best));
  return chart;
}

// An empty href leaves the heading without a link, and races false stops after the drivers'
// summary, leaving out the list of single races.
void HtmlHistory(const TrackHistory& h, std::string& out, const std::string& href, bool races) {
  out += "<section>\n<h2>";
  if (!href.empty()) out += "<a href=\"" + href + "\">";
  AppendHtmlText(h.track, out);
  if (!href.empty()) out += "</a>";
  out += "</h2>\n<p>";
  // The same limit that HistoryChart applies, so the sentence agrees with the drawing.
  const std::size_t drawn = std::min(h.races.size(), kChartRaces);
  out += Grouped(h.total) + (h.total == 1 ? " race" : " races");
  if (drawn < h.total)
    out += "; the newest " + Grouped(drawn) + " drawn, the best so far over every race";
  if (h.drivers.size() > kChartDrivers)
    out += "; a line for " + std::to_string(kChartDrivers) + " of " +
           Grouped(h.drivers.size()) + " drivers";
  out += ".</p>\n";
  out += SvgChart(HistoryChart(h));
  out += "<div class=\"scroll\"><table>\n<thead><tr><th>Driver</th><th class=\"n\">Races</th>"
         "<th class=\"n\">Best (s)</th><th class=\"n\">Average (s)</th>"
         "<th class=\"n\">Last (s)</th></tr></thead>\n<tbody>\n";
  for (const DriverSummary& d : h.drivers) {
    out += "<tr><td>";
    AppendHtmlText(d.driver, out);
    out += "</td><td class=\"n\">" + std::to_string(d.races) + "</td><td class=\"n\">" +
           LapText(d.best_ms) + "</td><td class=\"n\">" + LapText(d.average_ms) +
           "</td><td class=\"n\">" + LapText(d.last_ms) + "</td></tr>\n";
  }
  out += "</tbody>\n</table></div>\n";
  if (races) {
    // This list has a limit of its own, apart from the chart's, so the two may cover different
    // numbers of races.
    const std::size_t listed = std::min(h.races.size(), kPageRaces);
    out += "<h3>The newest " + Grouped(listed) + (listed == 1 ? " race" : " races") +
           " (* a personal best)</h3>\n<div class=\"scroll\"><table class=\"plain\">\n<thead><tr>"
           "<th>Entered (UTC)</th><th>Driver</th><th>Car / Team</th><th class=\"n\">Lap (s)</th>"
           "<th class=\"n\">Place</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < listed; ++i) {
      const LoggedRace& r = h.races[i];
      out += "<tr><td>" + (r.entered != 0 ? CivilTime(r.entered) : std::string("from the table")) +
             "</td><td>";
      AppendHtmlText(r.driver, out);
      out += "</td><td>";
      AppendHtmlText(r.team.empty() ? r.car : r.car + " / " + r.team, out);
      out += "</td><td class=\"n\">" + std::string(h.personal_best[i] ? "* " : "") +
             LapText(r.lap_ms) + "</td><td class=\"n\">" +
             (r.place > 0 ? std::to_string(r.place) : "-") + "</td></tr>\n";
    }
    out += "</tbody>\n</table></div>\n";
  }
  out += "</section>\n";
}

// Turns the histories round, from drivers under each track to tracks under each driver. Drivers
// come out in the map's name order, and a driver's tracks in the order of histories.
void HtmlBests(const std::vector<TrackHistory>& histories, std::string& out) {
  struct Best {
    const std::string* track;
    const DriverSummary* line;
  };
  // The entries point into histories instead of copying, which holds because histories does not
  // change during the call.
  std::map<std::string, std::vector<Best>> of;
  for (const TrackHistory& h : histories)
    for (const DriverSummary& d : h.drivers) of[d.driver].push_back({&h.track, &d});
  out += "<section>\n<h2>Personal bests</h2>\n";
  // Empty when no history has a driver's summary, which includes there being no histories at all.
  if (of.empty()) {
    out += "<p>No race yet.</p>\n</section>\n";
    return;
  }
  out += "<div class=\"scroll\"><table class=\"plain\">\n<thead><tr><th>Driver</th>"
         "<th>Track</th><th class=\"n\">Best (s)</th><th class=\"n\">Races</th></tr></thead>\n"
         "<tbody>\n";
  for (const auto& [driver, bests] : of) {
    for (const Best& b : bests) {
      out += "<tr><td>";
      AppendHtmlText(driver, out);
      out += "</td><td>";
      AppendHtmlText(*b.track, out);
      out += "</td><td class=\"n\">" + LapText(b.line->best_ms) + "</td><td class=\"n\">" +
             std::to_string(b.line->races) + "</td></tr>\n";
    }
  }
  out += "</tbody>\n</table></div>\n</section>\n";
}

}  // namespace zh
