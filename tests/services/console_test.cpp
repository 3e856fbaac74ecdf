/*
 * Drives a console through prints, column skips and colour changes, then checks the cursor, the
 * cells and their attributes, or the bytes that reached a fake terminal. The screen tests share a
 * fixture that begins with a cleared screen and the cursor at row 1, column 1. Loops over case
 * tables clear the screen again before a case that depends on the cursor. The redirected and
 * stream tests build their own console and compare the whole output only after Show or Finish.
 */
#include "services/console.h"

#include <gtest/gtest.h>

#include "base/cp437.h"
#include "services/terminal_screen.h"
#include "support/failure_of.h"
#include "support/fake_terminal.h"

namespace zh {
namespace {

using test::FailureOf;

class ConsoleTest : public ::testing::Test {
 protected:
  // The flag true makes the fake a real terminal; false, used further down, stands for redirected
  // output.
  ConsoleTest() : terminal_(true), console_(terminal_) { console_.ClearScreen(); }

  // Moves the cursor to column c of the current row with blanks.
  void At(int column) { console_.SkipToColumn(column); }

  // Reads a row back without its trailing blanks. For a blank row find_last_not_of gives npos, and
  // npos + 1 wraps to 0, so the result is "".
  std::string Row(int row) {
    std::string s;
    for (int c = 1; c <= console_.Width(); ++c) s += static_cast<char>(console_.CharAt(row, c));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  // Must stay declared before console_, which is built from it and is destroyed first.
  test::FakeTerminal terminal_;
  Console console_;
};

TEST_F(ConsoleTest, FittingRule) {
  // An item that does not fit moves to a new line, but only when the cursor is past column 1. The
  // 100 bytes from column 1 fill row 1 and put 20 on row 2, so the cursor ends at 21. The 256
  // bytes start on row 2, fill rows 2 to 4 and leave 16 on row 5, so it ends at 17.
  static const struct {
    int column;
    Text item;
    int row, end_column;  // where the cursor is afterwards
  } cases[] = {
      {75, Text(10, 'x'), 2, 11},  // room 6: a new line
      {71, Text(10, 'x'), 1, 81},  // room 10: fits, cursor pending
      {1, Text(100, 'x'), 2, 21},  // wraps from column 1
      {2, Text(256, 'x'), 5, 17},  // 256 bytes or more: a new line first
      {1, "", 1, 1},               // empty: nothing
      {80, "", 1, 80},
  };
  for (const auto& c : cases) {
    console_.ClearScreen();
    At(c.column);
    console_.PrintText(c.item);
    EXPECT_EQ(c.row, console_.CursorRow()) << c.column << "+" << c.item.size();
    EXPECT_EQ(c.end_column, console_.CursorColumn()) << c.column << "+" << c.item.size();
  }
}

TEST_F(ConsoleTest, IntegersCountTheirBlanks) {
  // A number prints with a sign position before it and a blank after it, and both count when it is
  // fitted. Column 77 leaves 80 - 77 + 1 = 4 places for " 10 ", column 78 only 3.
  At(77);
  console_.PrintInteger(10);  // 4 bytes, room 4
  EXPECT_EQ(1, console_.CursorRow());
  console_.ClearScreen();
  At(78);
  console_.PrintInteger(10);
  EXPECT_EQ(2, console_.CursorRow());
  // Row drops the trailing blank, so one is put back before comparing.
  EXPECT_EQ(" 10 ", Row(2) + " ");
  console_.ClearScreen();
  console_.PrintInteger(-5);
  EXPECT_EQ(4, console_.CursorColumn());
}

TEST_F(ConsoleTest, EightyCharactersThenEndLineMoveOneLine) {
  // A full row leaves the cursor pending at column 81 instead of wrapping at once. EndLine then
  // uses up that pending wrap; wrapping early would leave a blank line after each full row.
  console_.PrintText(Text(80, 'a'));
  EXPECT_EQ(81, console_.CursorColumn());
  console_.EndLine();
  EXPECT_EQ(2, console_.CursorRow());
  EXPECT_EQ(1, console_.CursorColumn());
}

TEST_F(ConsoleTest, SkipToColumn) {
  // A target left of the cursor is reached on the next row. Targets past the width are reduced by
  // it, so 90 becomes 10, and 0 counts as column 1.
  static const struct {
    int from, n, row, column;
  } cases[] = {
      {1, 9, 1, 9}, {9, 9, 1, 9},   {12, 9, 2, 9},  {81, 9, 2, 9},
      {5, 0, 2, 1}, {5, 90, 1, 10}, {1, 80, 1, 80},
  };
  for (const auto& c : cases) {
    console_.ClearScreen();
    // Column 81 exists only as the pending state after a full row, so it is reached by printing
    // and not by skipping.
    if (c.from == 81) {
      console_.PrintText(Text(80, 'a'));
    } else {
      At(c.from);
    }
    console_.SkipToColumn(c.n);
    EXPECT_EQ(c.row, console_.CursorRow()) << c.from << "->" << c.n;
    EXPECT_EQ(c.column, console_.CursorColumn()) << c.from << "->" << c.n;
  }
}

TEST_F(ConsoleTest, ScrollingKeepsTheLastRow) {
  for (int i = 1; i <= 30; ++i) {
    console_.PrintText("line" + std::to_string(i));
    console_.EndLine();
  }
  EXPECT_EQ(24, console_.CursorRow());
  EXPECT_EQ("line8", Row(1));
  EXPECT_EQ("line30", Row(23));
  EXPECT_EQ("", Row(24));
  EXPECT_EQ("", Row(25));
}

TEST_F(ConsoleTest, ColoursAndTheirAttributes) {
  // For 30 on 8, the 16 in the foreground becomes the top bit 0x80, the remaining 14 is the low
  // digit E, and the background keeps its low three bits, here 0: 0x8E.
  static const struct {
    int fg, bg;
    unsigned char attribute;
    int border;
  } cases[] = {
      {7, 0, 0x07, 0}, {11, 0, 0x0B, 0}, {12, 0, 0x0C, 0}, {30, 8, 0x8E, 16}, {31, 15, 0xFF, 16}};
  for (const auto& c : cases) {
    console_.SetColour(c.fg, c.bg);
    EXPECT_EQ(c.attribute, console_.TextAttribute());
    EXPECT_EQ(c.border, console_.Border());
  }
  console_.SetColour(7, 0);
  // A refused colour must leave the attribute as it was, which the check for 0x07 after the three
  // failures shows.
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { console_.SetColour(32, 0); }));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { console_.SetColour(0, 16); }));
  EXPECT_EQ(kIllegalFunctionCall, FailureOf([&] { console_.SetColour(-1, 0); }));
  EXPECT_EQ(0x07, console_.TextAttribute());
  console_.PrintText("a");
  console_.SetColour(30, 8);
  console_.PrintText("b");
  EXPECT_EQ(0x07, console_.AttributeAt(1, 1));
  EXPECT_EQ(0x8E, console_.AttributeAt(1, 2));
}

TEST_F(ConsoleTest, ClearScreenTakesTheCurrentAttribute) {
  console_.PrintText("x");
  console_.SetColour(30, 8);
  console_.ClearScreen();
  EXPECT_EQ(' ', console_.CharAt(1, 1));
  EXPECT_EQ(0x8E, console_.AttributeAt(25, 80));
  EXPECT_EQ(1, console_.CursorColumn());
}

TEST(ConsoleRedirectedTest, PlainTextWithTheSameLineEnds) {
  test::FakeTerminal terminal(false);
  Console console(terminal);
  console.ClearScreen();
  // Colours and the clearing of the screen add no bytes to redirected output.
  console.SetColour(30, 8);
  console.PrintText(Text(75, 'a'));
  console.PrintText("bbbbbbbbbb");  // does not fit: CR LF first
  console.EndLine();
  console.PrintText(Text(100, 'c'));  // stays whole on one line
  console.PrintText("");              // past the width: even this ends the line
  // The empty print has just ended the line of 100, so the skip starts from column 1 and writes 8
  // blanks.
  console.SkipToColumn(9);
  console.PrintText("d");
  console.PrintText("\x82\xc4");
  console.EndLine();
  console.Show();
  EXPECT_EQ(Text(75, 'a') + "\r\nbbbbbbbbbb\r\n" + Text(100, 'c') + "\r\n        d\x82\xc4\r\n",
            terminal.output);
}

TEST(TerminalScreenTest, GlyphsAndColours) {
  // With true the glyph is UTF-8; with false it is a plain ASCII likeness.
  EXPECT_EQ("\xe2\x94\x80", Cp437Glyph(196, true));
  EXPECT_EQ("\xc3\xa9", Cp437Glyph(0x82, true));
  EXPECT_EQ("\xe2\x98\xba", Cp437Glyph(1, true));
  EXPECT_EQ("A", Cp437Glyph('A', true));
  EXPECT_EQ("-", Cp437Glyph(196, false));
  EXPECT_EQ("e", Cp437Glyph(0x82, false));
  // PC colours have blue as 1 and red as 4, while SGR codes have red as 1 and blue as 4, so the
  // bits are swapped: 0x41 gives background 41 and foreground 34. Foregrounds from 8 up use the
  // codes from 90.
  EXPECT_EQ("\x1b[0;37;40m", AttributeSgr(0x07));
  EXPECT_EQ("\x1b[0;96;40m", AttributeSgr(0x0B));    // light cyan
  EXPECT_EQ("\x1b[0;91;40m", AttributeSgr(0x0C));    // light red
  EXPECT_EQ("\x1b[0;5;93;40m", AttributeSgr(0x8E));  // blinking yellow
  EXPECT_EQ("\x1b[0;34;41m", AttributeSgr(0x41));    // PC red background, blue text
}

}  // namespace
}  // namespace zh

namespace zh {
namespace {

// The stream form at a terminal: colours and glyphs in order, line ends the
// terminal scrolls by, no positions; a line as wide as the terminal wraps
// once; plain bytes when redirected.
TEST(ConsoleStreamTest, LinesForTheTerminalToScroll) {
  test::FakeTerminal terminal(true);
  terminal.columns = 10;
  Console console(terminal, ConsoleForm::Stream);
  console.ClearScreen();
  console.SetColour(11, 0);
  console.PrintText("ab\xc4");
  console.EndLine();
  console.SetColour(7, 0);
  // Twelve characters on ten columns: the line is broken after "9", and the colour is reset before
  // the break and set again after it. Finish ends the open line "xy" in the same way.
  console.PrintText("0123456789xy");
  console.Finish();
  EXPECT_EQ(AttributeSgr(11) + "ab\u2500\x1b[0m\r\n" + AttributeSgr(7) + "0123456789\x1b[0m\r\n" +
                AttributeSgr(7) + "xy\x1b[0m\r\n",
            terminal.output);

  test::FakeTerminal redirected(false);
  Console plain(redirected, ConsoleForm::Stream);
  plain.SetColour(11, 0);
  plain.PrintText("ab\xc4");
  plain.EndLine();
  plain.Finish();
  EXPECT_EQ("ab\xc4\r\n", redirected.output);
}

}  // namespace
}  // namespace zh
