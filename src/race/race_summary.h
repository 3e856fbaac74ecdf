#ifndef SRC_RACE_RACE_SUMMARY_H_
#define SRC_RACE_RACE_SUMMARY_H_

#include "services/text.h"

namespace zh {

// What a run takes from "results.txt", kept as the texts cut from it.
struct RaceSummary {
  Text TrackName;         // line 4, whole
  Text WeatherText;       // line 8, whole
  Text AverageSpeedText;  // mph, from line 13
  Text BestLapTimeText;   // seconds, from the best-lap line
  Text BestLapSpeedText;  // mph, from the best-lap line
  Text DriverName;        // the best-lap line before "Best Lap"
  Text DriverDetail;      // columns 35 to 64 of the driver's line
};

}  // namespace zh

#endif  // SRC_RACE_RACE_SUMMARY_H_
