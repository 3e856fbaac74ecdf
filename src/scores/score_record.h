#ifndef SRC_SCORES_SCORE_RECORD_H_
#define SRC_SCORES_SCORE_RECORD_H_

#include "race/race_summary.h"
#include "services/text.h"

namespace zh {

// A ScoreRecord: 75 bytes, no terminator, no separators.
//   bytes  0-6   Speed    7, right-justified
//   bytes  7-14  LapTime  8, right-justified
//   bytes 15-34  Driver  20, left-justified
//   bytes 35-54  Detail  20, left-justified
//   bytes 55-74  Spare   20 blanks
struct RecordField {
  int offset;
  int width;
};
constexpr int kRecordLength = 75;
constexpr RecordField kSpeed{0, 7};
constexpr RecordField kLapTime{7, 8};
constexpr RecordField kDriver{15, 20};
constexpr RecordField kDetail{35, 20};
constexpr RecordField kSpare{55, 20};

// The text fitted into a field of the width: blanks before it (right) or
// after it (left); a longer text keeps its first characters.
Text FitRight(const Text& text, int width);
Text FitLeft(const Text& text, int width);

// The field's bytes of a 75-byte record.
Text FieldOf(const Text& record, RecordField field);

// The run's record, built from the race summary.
Text BuildNewRecord(const RaceSummary& summary);

}  // namespace zh

#endif  // SRC_SCORES_SCORE_RECORD_H_
