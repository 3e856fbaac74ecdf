/*
 * Checks the conversion of speed texts from mph to km/h and the block of race figures printed from
 * a summary. The fixture joins a fake terminal, a console and a filled summary; tests compare
 * either the bytes sent to the terminal or the cells and colours the console holds. The terminal's
 * output string grows from one print to the next, so a test that prints twice empties it in
 * between.
 */
#include "race/race_statistics.h"

#include <gtest/gtest.h>

#include <bit>

#include "support/failure_of.h"
#include "support/fake_terminal.h"

namespace zh {
namespace {

using test::FailureOf;

TEST(KmhTextTest, CutToThreePlaces) {
  EXPECT_EQ(0x3FF9BFB160000000u, std::bit_cast<std::uint64_t>(KmhFactor));
  static const struct {
    Text speed, kmh;
  } cases[] = {
      {"105.73", "170.151"},
      {"100", "160.930"},
      {"62.1388", "99.999"},
      {"1000", "1609.300"},
      {"0.0622", ".100"},
      {"-5", "-8.046"},
      {"0", "0"},
      {"", "0"},
      {"abc", "0"},
      {"0.5", ".804"},
      {"10mph", "16.093"},
      // Where the number format would switch to "D" notation, the fixed
      // form keeps the figure right.
      {"0.001", ".001"},
      {"1E16", "16093000173568730"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kmh, KmhText(c.speed)) << c.speed;
  EXPECT_EQ(kOverflow, FailureOf([] { KmhText("1E400"); }));
  // 1.2E308 is itself a valid double; the product, about 1.93E308, passes the largest one, near
  // 1.8E308.
  EXPECT_EQ(kOverflow, FailureOf([] { KmhText("1.2E308"); }));
  EXPECT_EQ(kTypeMismatch, FailureOf([] { KmhText("1.5%"); }));
}

class StatisticsTest : public ::testing::Test {
 protected:
  StatisticsTest() : console_(terminal_) {
    summary_.DriverName = "Marco Vidal";
    summary_.DriverDetail = "Ferrano 412";
    summary_.WeatherText = "Sunny";
    summary_.AverageSpeedText = "100";
    summary_.BestLapSpeedText = "105.73";
    summary_.BestLapTimeText = "71.234";
  }
  std::string Print(Integer placement) {
    PrintRaceStatistics(console_, summary_, placement, 10);
    console_.Show();
    return terminal_.output;
  }
  test::FakeTerminal terminal_;  // redirected: plain bytes
  Console console_;
  RaceSummary summary_;
};

TEST_F(StatisticsTest, BlockWithPlacement) {
  EXPECT_EQ(
      "Player stats for this race: Marco Vidal, Ferrano 412\r\n"
      "        Weather condition : Sunny\r\n"
      "        Average race speed: 100 mph (160.930 kmh)\r\n"
      "        Best lap speed    : 105.73 mph (170.151 kmh)\r\n"
      "        Best lap time     : 71.234 seconds\r\n"
      "        Wow - you placed  : 1 in the top 10 \r\n" +
          std::string(78, '\xc4') + "\r\n",
      Print(1));
}

TEST_F(StatisticsTest, ConsolationWithoutPlacement) {
  std::string out = Print(0);
  EXPECT_NE(std::string::npos, out.find("\r\n        couldn't quite hack it eh!\r\n"));
  EXPECT_EQ(std::string::npos, out.find("Wow"));
}

TEST_F(StatisticsTest, PlaceNumberAloneIsLightRed) {
  test::FakeTerminal screen(true);
  Console console(screen);
  console.ClearScreen();
  // Place 10 has two digits, so the colour is seen to cover both and to stop at the blank on
  // either side.
  PrintRaceStatistics(console, summary_, 10, 10);
  // Row 6: 8 blanks, the 20-character label, then the place.
  EXPECT_EQ('1', console.CharAt(6, 29));
  EXPECT_EQ('0', console.CharAt(6, 30));
  EXPECT_EQ(0x0C, console.AttributeAt(6, 29));
  EXPECT_EQ(0x0C, console.AttributeAt(6, 30));
  EXPECT_EQ(0x07, console.AttributeAt(6, 28));
  EXPECT_EQ(0x07, console.AttributeAt(6, 31));
  EXPECT_EQ(0x07, console.TextAttribute());
}

// Blanks and label take 28 columns, which leaves 52 of 80: 53 characters move whole to the next
// line, 52 still fit.
TEST_F(StatisticsTest, LongWeatherStartsANewLine) {
  summary_.WeatherText = std::string(53, 'w');
  std::string out = Print(0);
  EXPECT_NE(std::string::npos,
            out.find("Weather condition : \r\n" + std::string(53, 'w') + "\r\n"));
  summary_.WeatherText = std::string(52, 'w');
  terminal_.output.clear();
  out = Print(0);
  EXPECT_NE(std::string::npos, out.find("Weather condition : " + std::string(52, 'w') + "\r\n"));
}

TEST_F(StatisticsTest, FailedConversionLeavesTheLineOpen) {
  summary_.BestLapSpeedText = "1E999";
  // The failure leaves Print before its own call of Show.
  EXPECT_EQ(kOverflow, FailureOf([&] { Print(0); }));
  console_.Show();  // as the error report's release of the console does
  EXPECT_EQ(" mph (", terminal_.output.substr(terminal_.output.size() - 6));
}

}  // namespace
}  // namespace zh
