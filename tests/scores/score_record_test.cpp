/*
 * Pins the fixed-width text layout of a score record, first through the two fitting helpers and
 * then through a whole record built from a race summary and read back by field.
 */
#include "scores/score_record.h"

#include <gtest/gtest.h>

namespace zh {
namespace {

TEST(ScoreRecordTest, FieldsAreFitted) {
  // Both helpers cut from the end: "12345678" at width 7 keeps "1234567".
  static const struct {
    Text text;
    int width;
    Text right, left;
  } cases[] = {
      {"99.5", 7, "   99.5", "99.5   "},
      {"12345678", 7, "1234567", "1234567"},
      {"1234567", 8, " 1234567", "1234567 "},
      {"", 3, "   ", "   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.right, FitRight(c.text, c.width)) << c.text;
    EXPECT_EQ(c.left, FitLeft(c.text, c.width)) << c.text;
  }
}

TEST(ScoreRecordTest, NewRecordLayout) {
  RaceSummary s;
  s.BestLapSpeedText = "131.077";
  s.BestLapTimeText = "71.234";
  s.DriverName = "Ann";
  s.DriverDetail = "A car with a very long name indeed";
  Text r = BuildNewRecord(s);
  // 7 + 8 + 20 + 20 + 20 characters, the spare field included.
  ASSERT_EQ(75u, r.size());
  EXPECT_EQ("131.077", FieldOf(r, kSpeed));
  EXPECT_EQ("  71.234", FieldOf(r, kLapTime));
  EXPECT_EQ("Ann" + Text(17, ' '), FieldOf(r, kDriver));
  EXPECT_EQ("A car with a very lo", FieldOf(r, kDetail));
  EXPECT_EQ(Text(20, ' '), FieldOf(r, kSpare));
}

}  // namespace
}  // namespace zh
