/*
 * Prints a table row by row, each read refilling the buffer its fields are printed from, and finds
 * the new entry by comparing whole records. TopCount appears only in the title; it does not limit
 * the rows.
 */
#include "scores/top_ten_listing.h"

namespace zh {

Text RowNumber(int row) {
  Text digits = std::to_string(row);
  // So 7 gives " 7", 10 gives "10" and 100 gives "%100".
  if (digits.size() == 1) return " " + digits;
  if (digits.size() == 2) return digits;
  return "%" + digits;
}

void ListTopTen(Console& console, ScoreTable& table, const Text& NewRecord, const Text& TrackName,
                Integer TopCount, bool& Highlighted, Integer& Placement) {
  const Text rule = RepeatChar(78, 196);
  const Text gap = "    ";
  console.PrintText("Top");
  console.PrintInteger(TopCount);
  console.PrintText("players on ");
  console.PrintText(TrackName);
  console.EndLine();
  console.PrintText(rule);
  console.EndLine();

  Placement = 0;
  const Integer rows = table.RecordCount();
  for (int row = 1; row <= rows; ++row) {
    table.ReadRecord(row);
    if (row == 1) console.SetColour(11, 0);
    // Tested after the first row's colour is set, so a new entry in row 1 overrides it. If
    // Highlighted comes in true, no row is marked and Placement stays 0.
    if (table.RecordBuffer() == NewRecord && !Highlighted) {
      console.SetColour(30, 8);
      Highlighted = true;
      Placement = static_cast<Integer>(row);
    }
    console.PrintText(RowNumber(row) + " - ");
    console.PrintText(table.Field(kSpeed));
    console.PrintText(gap);
    console.PrintText(table.Field(kLapTime));
    console.PrintText(gap);
    console.PrintText(table.Field(kDriver));
    console.PrintText(gap);
    console.PrintText(table.Field(kDetail));
    console.EndLine();
    console.SetColour(7, 0);
  }
  console.PrintText(rule);
  console.EndLine();
}

}  // namespace zh
