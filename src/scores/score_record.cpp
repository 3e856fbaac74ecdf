/*
 * Lays race text out in the fixed columns of a record and cuts single columns back out.
 */
#include "scores/score_record.h"

namespace zh {

Text FitRight(const Text& text, int width) {
  // The size test must precede the subtraction, which is unsigned and would wrap for a longer
  // text.
  std::size_t w = static_cast<std::size_t>(width);
  if (text.size() >= w) return text.substr(0, w);
  return Text(w - text.size(), ' ') + text;
}

Text FitLeft(const Text& text, int width) {
  std::size_t w = static_cast<std::size_t>(width);
  if (text.size() >= w) return text.substr(0, w);
  return text + Text(w - text.size(), ' ');
}

Text FieldOf(const Text& record, RecordField field) {
  return record.substr(static_cast<std::size_t>(field.offset),
                       static_cast<std::size_t>(field.width));
}

// Pieces join in offset order, 7 + 8 + 20 + 20 + 20 = 75 bytes.
Text BuildNewRecord(const RaceSummary& summary) {
  return FitRight(summary.BestLapSpeedText, kSpeed.width) +
         FitRight(summary.BestLapTimeText, kLapTime.width) +
         FitLeft(summary.DriverName, kDriver.width) + FitLeft(summary.DriverDetail, kDetail.width) +
         Text(kSpare.width, ' ');
}

}  // namespace zh
