#include "run/show_formats.h"

#include <algorithm>
#include <cstdio>

#include "base/cp437.h"
#include "scores/score_record.h"

namespace zh {

namespace {

std::string JsonString(const Text& text) {
  std::string s = "\"";
  for (unsigned char byte : text) {
    if (byte == '"' || byte == '\\') {
      s += '\\';
      s += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      // Control bytes stay what they are, as escapes, not as PC glyphs.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      s += escape;
    } else {
      s += Cp437Glyph(byte, true);
    }
  }
  return s + "\"";
}

// Page text: code page 437 glyphs as UTF-8, markup characters escaped.
std::string HtmlText(const Text& text) {
  std::string s;
  for (unsigned char byte : text) {
    switch (byte) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&#39;";
        break;
      default:
        s += Cp437Glyph(byte, true);
    }
  }
  return s;
}

Text Trimmed(const Text& record, RecordField field) {
  return TrimLeading(TrimTrailing(FieldOf(record, field)));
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

std::string JsonTables(const std::vector<ShownTable>& tables) {
  std::string s = "[";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const ShownTable& table = tables[t];
    s += t == 0 ? "\n" : ",\n";
    s += "  {\"title\": " + JsonString(table.title) +
         ", \"table\": " + JsonString(table.table_path) + ", \"records\": [";
    for (std::size_t r = 0; r < table.records.size(); ++r) {
      const Text& record = table.records[r];
      s += r == 0 ? "\n" : ",\n";
      s += "    {\"speed\": " + JsonString(FieldOf(record, kSpeed)) +
           ", \"lap_time\": " + JsonString(FieldOf(record, kLapTime)) +
           ", \"driver\": " + JsonString(FieldOf(record, kDriver)) +
           ", \"detail\": " + JsonString(FieldOf(record, kDetail)) +
           ", \"spare\": " + JsonString(FieldOf(record, kSpare)) + "}";
    }
    s += table.records.empty() ? "]}" : "\n  ]}";
  }
  s += tables.empty() ? "]\n" : "\n]\n";
  return s;
}

std::string HtmlStyle() { return kStyle; }

std::string HtmlPage(const std::vector<ShownTable>& tables, const PageForm& form) {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>" + form.heading + "</title>\n";
  if (form.served) {
    s += "<link rel=\"stylesheet\" href=\"/style.css\">\n"
         "<script src=\"/app.js\" defer></script>\n";
  } else {
    s += std::string("<style>\n") + kStyle + "</style>\n";
  }
  s += "</head>\n";
  s += form.body_class.empty() ? "<body>\n" : "<body class=\"" + form.body_class + "\">\n";
  s += "<h1>" + form.heading + "</h1>\n";
  if (tables.empty()) s += "<p>" + form.empty_note + "</p>\n";
  for (const ShownTable& table : tables) {
    s += "<section>\n<h2>" + HtmlText(table.title) + "</h2>\n<div class=\"scroll\"><table>\n";
    s += "<thead><tr><th class=\"n\">Place</th><th class=\"n\">Speed (mph)</th>"
         "<th class=\"n\">Lap time (s)</th><th>Driver</th><th>Car</th></tr></thead>\n<tbody>\n";
    int place = 0;
    bool marked = false;
    for (const Text& record : BestFirst(table.records)) {
      const bool mark = !marked && !form.marked.empty() && record == form.marked;
      marked = marked || mark;
      s += mark ? "<tr class=\"new\">" : "<tr>";
      s += "<td class=\"n\">" + std::to_string(++place) + "</td><td class=\"n\">" +
           HtmlText(Trimmed(record, kSpeed)) + "</td><td class=\"n\">" +
           HtmlText(Trimmed(record, kLapTime)) + "</td><td>" + HtmlText(Trimmed(record, kDriver)) +
           "</td><td>" + HtmlText(Trimmed(record, kDetail)) + "</td></tr>\n";
    }
    s += "</tbody>\n</table></div>\n</section>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}

}  // namespace zh
