/*
 * Checks what listing a score table puts on the console: the text of the rows, their colour
 * attributes and the reported place of the new record. The fixture writes joined records to a test
 * disk, opens them as a table and lists them to a console over a fake terminal. The last test
 * compares the plain output stream instead of the console's cells.
 */
#include "scores/top_ten_listing.h"

#include "support/memory_stage_fixture.h"

namespace zh {
namespace {

// 7 + 8 + 20 + 20 + 20 = 75 characters make one whole record, so records can be joined with
// nothing between them.
Text Rec(const Text& speed, const Text& driver) {
  return FitRight(speed, 7) + FitRight("60.000", 8) + FitLeft(driver, 20) + FitLeft("Car", 20) +
         Text(20, ' ');
}

class ListingTest : public test::MemoryStageTest {
 protected:
  ListingTest() : screen_(true), console_model_(screen_) { console_model_.ClearScreen(); }

  // Lists a table of these records with the new one given.
  void List(const std::vector<Text>& records, const Text& new_record) {
    std::string bytes;
    for (const Text& r : records) bytes += r;
    disk_.Write("T.HSC", bytes);
    ScoreTable table(files_);
    table.Open("T.HSC");
    ListTopTen(console_model_, table, new_record, "Oval", 10, highlighted_, placement_);
  }
  unsigned char RowAttribute(int row) { return console_model_.AttributeAt(row, 1); }
  // Trailing blanks are dropped. On a blank row the search finds nothing, and npos + 1 wraps to 0,
  // which gives an empty string.
  std::string Row(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(console_model_.CharAt(row, c));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  // Declared before the console because members are built in this order and the console is
  // constructed from it.
  test::FakeTerminal screen_;
  Console console_model_;
  bool highlighted_ = false;
  // Starts at a value no test expects, so a 0 for "not placed" shows that the listing set it.
  Integer placement_ = -1;
};

TEST_F(ListingTest, NewEntryAtPlaceThreeOfFive) {
  std::vector<Text> r = {Rec("150.0", "A"), Rec("140.0", "B"), Rec("130.0", "NEW"),
                         Rec("120.0", "D"), Rec("110.0", "E")};
  List(r, r[2]);
  EXPECT_EQ("Top 10 players on Oval", Row(1));
  EXPECT_EQ(std::string(78, '\xc4'), Row(2));
  EXPECT_EQ(" 1 -   150.0      60.000    A                       Car", Row(3));
  // Place n stands on row n + 2, below the title and the rule: place 1 is row 3 in bright cyan
  // (0x0B), place 3 is row 5 in blinking yellow (0x8E), and row 8 is the closing rule.
  EXPECT_EQ(std::vector<unsigned char>({0x07, 0x0B, 0x07, 0x8E, 0x07, 0x07, 0x07}),
            std::vector<unsigned char>({RowAttribute(2), RowAttribute(3), RowAttribute(4),
                                        RowAttribute(5), RowAttribute(6), RowAttribute(7),
                                        RowAttribute(8)}));
  EXPECT_EQ(0x8E, console_model_.AttributeAt(5, 72));  // the whole row blinks
  EXPECT_EQ(3, placement_);
  EXPECT_EQ(0x07, console_model_.TextAttribute());
}

TEST_F(ListingTest, NewEntryFirstTakesTheBlinkOverCyan) {
  std::vector<Text> r = {Rec("150.0", "NEW"), Rec("140.0", "B")};
  List(r, r[0]);
  EXPECT_EQ(0x8E, RowAttribute(3));
  EXPECT_EQ(0x07, RowAttribute(4));
  EXPECT_EQ(1, placement_);
}

TEST_F(ListingTest, NotPlacedAndIdenticalOlderRecord) {
  std::vector<Text> r = {Rec("150.0", "A"), Rec("140.0", "B")};
  List(r, Rec("10.0", "NEW"));
  EXPECT_EQ(0, placement_);
  EXPECT_EQ(0x0B, RowAttribute(3));
  EXPECT_EQ(0x07, RowAttribute(4));

  console_model_.ClearScreen();
  // The flag belongs to the fixture and outlives the first listing, so it is put back before the
  // second.
  highlighted_ = false;
  // Both twins match the new record in every byte; only the upper one is marked and counted.
  std::vector<Text> twins = {Rec("150.0", "A"), Rec("140.0", "NEW"), Rec("140.0", "NEW")};
  List(twins, twins[1]);
  EXPECT_EQ(2, placement_);
  EXPECT_EQ(0x8E, RowAttribute(4));
  EXPECT_EQ(0x07, RowAttribute(5));
}

TEST_F(ListingTest, RowNumbers) {
  EXPECT_EQ(" 1", RowNumber(1));
  EXPECT_EQ(" 9", RowNumber(9));
  EXPECT_EQ("10", RowNumber(10));
  // Two places are too few, so the number is printed whole behind a percent sign.
  EXPECT_EQ("%100", RowNumber(100));
  std::vector<Text> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(Rec(std::to_string(200 - i), "D"));
  // The 10 passed in does not stop the rows: all twelve are listed, the last with speed 200 - 11 =
  // 189 on row 14.
  List(twelve, Rec("1", "NEW"));
  EXPECT_EQ("Top 10 players on Oval", Row(1));
  EXPECT_EQ("12 -     189", Row(14).substr(0, 12));
  EXPECT_EQ(std::string(78, '\xc4'), Row(15));
}

TEST_F(ListingTest, RowsAreSeventyTwoCharacters) {
  test::FakeTerminal plain;
  Console console(plain);
  disk_.Write("T.HSC", Rec("150.0", "A"));
  ScoreTable table(files_);
  table.Open("T.HSC");
  ListTopTen(console, table, Rec("1", "X"), "Oval", 10, highlighted_, placement_);
  console.Show();
  std::string row = " 1 -   150.0      60.000    A                       Car                 \r\n";
  // Number and dash take 5, the fields 7 + 8 + 20 + 20 and three gaps of 4 the rest: 72, plus CR
  // and LF.
  EXPECT_EQ(74u, row.size());
  EXPECT_EQ("Top 10 players on Oval\r\n" + std::string(78, '\xc4') + "\r\n" + row +
                std::string(78, '\xc4') + "\r\n",
            plain.output);
}

}  // namespace
}  // namespace zh
