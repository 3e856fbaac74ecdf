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

void PrintRaceStatistics(Console& console, const RaceSummary& summary,
                         Integer Placement, Integer TopCount) {
  console.PrintText("Player stats for this race: ");
  console.PrintText(summary.DriverName);
  console.PrintText(", ");
  console.PrintText(summary.DriverDetail);
  console.EndLine();

  console.SkipToColumn(9);
  console.PrintText("Weather condition : ");
  console.PrintText(summary.WeatherText);
  console.EndLine();

  console.SkipToColumn(9);
  console.PrintText("Average race speed: ");
  console.PrintText(summary.AverageSpeedText);
  console.PrintText(" mph (");
  console.PrintText(KmhText(summary.AverageSpeedText));
  console.PrintText(" kmh)");
  console.EndLine();

  console.SkipToColumn(9);
  console.PrintText("Best lap speed    : ");
  console.PrintText(summary.BestLapSpeedText);
  console.PrintText(" mph (");
  console.PrintText(KmhText(summary.BestLapSpeedText));
  console.PrintText(" kmh)");
  console.EndLine();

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
