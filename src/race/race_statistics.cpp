#include "race/race_statistics.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zh {

const double KmhFactor = std::bit_cast<double>(std::uint64_t{0x3FF9BFB160000000});

Text KmhText(const Text& speed, Site where) {
  double k = ParseNumber(speed, where) * KmhFactor;
  if (!std::isfinite(k)) Raise(kOverflow, where);
  // The fixed form even where the number format would switch to "D"
  // notation, whose mantissa cut to three places would read as a wrong
  // figure (a speed of 0.001 as 1.609 km/h).
  Text t = TrimLeading(FormatNumberFixed(k));
  Integer point = FindText(t, ".");
  if (point > 0) t = LeftPart(t, point + 3);
  return t;
}

namespace {

// A speed in mph with its km/h figure, which is worked out in the middle of
// the line, after " mph (" is shown.
void PrintSpeedLine(Console& console, const Text& label, const Text& speed, Site where) {
  console.SkipToColumn(9);
  console.PrintText(label);
  console.PrintText(speed);
  console.PrintText(" mph (");
  console.PrintText(KmhText(speed, where));
  console.PrintText(" kmh)");
  console.EndLine();
}

}  // namespace

void PrintRaceStatistics(Console& console, const RaceSummary& summary, Integer Placement,
                         Integer TopCount) {
  console.PrintText("Player stats for this race: ");
  console.PrintText(summary.DriverName);
  console.PrintText(", ");
  console.PrintText(summary.DriverDetail);
  console.EndLine();

  console.SkipToColumn(9);
  console.PrintText("Weather condition : ");
  console.PrintText(summary.WeatherText);
  console.EndLine();

  PrintSpeedLine(console, "Average race speed: ", summary.AverageSpeedText, Site::Here());
  PrintSpeedLine(console, "Best lap speed    : ", summary.BestLapSpeedText, Site::Here());

  console.SkipToColumn(9);
  console.PrintText("Best lap time     : ");
  console.PrintText(summary.BestLapTimeText);
  console.PrintText(" seconds");
  console.EndLine();

  console.SkipToColumn(9);
  if (Placement != 0) {
    console.PrintText("Wow - you placed  : ");
    console.SetColour(12, 0);
    console.PrintText(TrimLeading(FormatInteger(Placement)));
    console.SetColour(7, 0);
    console.PrintText(" in the top");
    console.PrintInteger(TopCount);
  } else {
    console.PrintText("couldn't quite hack it eh!");
  }
  console.EndLine();

  console.PrintText(RepeatChar(78, 196));
  console.EndLine();
}

}  // namespace zh
