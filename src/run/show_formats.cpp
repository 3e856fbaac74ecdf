#include "run/show_formats.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/cp437.h"
#include "scores/score_record.h"

namespace zh {

namespace {

// Bytes that go into the output as they are: printable ASCII but for the
// ones the form escapes. Runs of them are appended at once.
struct PlainBytes {
  bool plain[256] = {};
  constexpr explicit PlainBytes(const char* escaped) {
    for (int b = 0x20; b < 0x7F; ++b) plain[b] = true;
    for (; *escaped; ++escaped) plain[static_cast<unsigned char>(*escaped)] = false;
  }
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
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = kJsonPlain.RunFrom(text, i);
    out.append(text, i, run - i);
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
      default:
        out += Cp437Glyph(static_cast<unsigned char>(text[run]), true);
    }
    i = run + 1;
  }
}

// A record's field as it is, and without its blanks on either side.
std::string_view Field(const Text& record, RecordField field) {
  return std::string_view(record).substr(static_cast<std::size_t>(field.offset),
                                         static_cast<std::size_t>(field.width));
}

std::string_view Trimmed(const Text& record, RecordField field) {
  std::string_view s = Field(record, field);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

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
    "@media (max-width:40rem){body{padding:.5rem;font-size:13px}th,td{padding:.3rem .3rem;"
    "white-space:normal}td.n{white-space:nowrap}}\n";

}  // namespace

std::vector<Text> BestFirst(std::vector<Text> records) {
  std::stable_sort(records.begin(), records.end(), [](const Text& a, const Text& b) {
    return CompareText(FieldOf(a, kSpeed), FieldOf(b, kSpeed)) > 0;
  });
  return records;
}

void JsonHead(std::string& out) { out += "["; }

void JsonTable(const ShownTable& table, std::size_t index, std::string& out) {
  out += index == 0 ? "\n  {\"title\": " : ",\n  {\"title\": ";
  AppendJsonString(table.title, out);
  out += ", \"table\": ";
  AppendJsonString(table.table_path, out);
  out += ", \"records\": [";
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

void JsonTail(std::size_t count, std::string& out) { out += count == 0 ? "]\n" : "\n]\n"; }

std::string JsonTables(const std::vector<ShownTable>& tables) {
  std::string s;
  JsonHead(s);
  for (std::size_t t = 0; t < tables.size(); ++t) JsonTable(tables[t], t, s);
  JsonTail(tables.size(), s);
  return s;
}

std::string HtmlStyle() { return kStyle; }

void HtmlHead(std::string& out, const PageForm& form) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>" + form.heading + "</title>\n";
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
}

void HtmlTable(const ShownTable& table, std::string& out, const PageForm& form) {
  out += "<section>\n<h2>";
  AppendHtmlText(table.title, out);
  out += "</h2>\n<div class=\"scroll\"><table>\n";
  out += "<thead><tr><th class=\"n\">Place</th><th class=\"n\">Speed (mph)</th>"
         "<th class=\"n\">Lap time (s)</th><th>Driver</th><th>Car</th></tr></thead>\n<tbody>\n";
  int place = 0;
  bool marked = false;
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
    lines.push_back(Text(h.personal_best[i] ? "* " : "  ") + Column(when, 16) + "  " +
                    Column(Shown(r.driver), 20) + " " + Column(Shown(detail), 20) +
                    Right(LapText(r.lap_ms), 8) +
                    Right(r.place > 0 ? std::to_string(r.place) : "-", 6));
  }
  if (h.total > n)
    lines.push_back("  and " + std::to_string(h.total - n) + " older; --json gives every race");
  lines.push_back("  Driver               Races      Best   Average      Last");
  for (const DriverSummary& d : h.drivers)
    lines.push_back("  " + Column(Shown(d.driver), 20) + Right(std::to_string(d.races), 6) +
                    Right(LapText(d.best_ms), 10) + Right(LapText(d.average_ms), 10) +
                    Right(LapText(d.last_ms), 10));
  return lines;
}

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

}  // namespace zh
