/*
 * Checks the two exports of the score tables, JSON and an HTML page, and the ordering helper,
 * calling each directly on records built in memory. A shared helper lays out fixed-width records,
 * so the expected strings depend on its padding. JSON must keep that padding, while the page must
 * drop it and neutralise markup in names.
 */
#include "run/show_formats.h"

#include <gtest/gtest.h>

#include "scores/score_record.h"

namespace zh {
namespace {

// Widths 7 + 8 + 20 + 20 + 20 give a 75-byte record; speed is padded on the left, so "131.5"
// becomes "  131.5".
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
    // The path's backslash is doubled too, and a table without records still gets an empty array.
    EXPECT_EQ(std::string("[\n  {\"title\": ") + c.json +
                  ", \"table\": \"C:\\\\T.hsc\", \"records\": []}\n]\n",
              json);
  }
  EXPECT_EQ("[]\n", JsonTables({}));
}

TEST(ShowFormatsTest, JsonRecordsAsStored) {
  std::string json = JsonTables({ShownTable{"Oval", "C:\\OVAL.hsc", {Record("131.5", "Ann")}}});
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
  // Names are left-aligned in their field, so its first byte is the driver's letter.
  for (const Text& r : sorted) order += FieldOf(r, kDriver)[0];
  // A and C tie at 120.000 and keep their input order, behind B.
  EXPECT_EQ("BACD", order);
}

TEST(ShowFormatsTest, PageIsSelfContainedAndEscapesNames) {
  std::string page = HtmlPage(
      {ShownTable{"<b>Oval</b> & Co", "C:\\OVAL.hsc", {Record("120.000", "<script>x", "a\"b'c")}}});
  // The tag is left unclosed in the search, so a script element of the page's own would fail as
  // well.
  EXPECT_EQ(std::string::npos, page.find("<script"));
  EXPECT_EQ(std::string::npos, page.find("<b>"));
  EXPECT_NE(std::string::npos, page.find("<h2>&lt;b&gt;Oval&lt;/b&gt; &amp; Co</h2>"));
  EXPECT_NE(std::string::npos, page.find("<td>&lt;script&gt;x</td><td>a&quot;b&#39;c</td>"));
  EXPECT_NE(std::string::npos, page.find("<meta charset=\"utf-8\">"));
  EXPECT_NE(std::string::npos, page.find("name=\"viewport\""));
  EXPECT_NE(std::string::npos, page.find("prefers-color-scheme:dark"));
  for (const char* external : {"src=", "href=", "url(", "@import"})
    EXPECT_EQ(std::string::npos, page.find(external)) << external;
}

}  // namespace
}  // namespace zh
