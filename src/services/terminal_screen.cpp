#include "services/terminal_screen.h"

#include <string>

#include "base/cp437.h"

namespace zh {

namespace {

// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string AttributeSgr(unsigned char attribute) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  std::string s = "\x1b[0;";
  if (attribute & 0x80) s += "5;";
  s += std::to_string(fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
  s += ";" + std::to_string(40 + kAnsi[bg]) + "m";
  return s;
}

void TerminalPainter::Clear(unsigned char attribute) {
  out_ += AttributeSgr(attribute);
  out_ += "\x1b[H\x1b[2J";
  attribute_ = attribute;
  row_ = column_ = 1;
}

void TerminalPainter::MoveTo(int row, int column) {
  if (row == row_ && column == column_) return;
  out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  row_ = row;
  column_ = column;
}

void TerminalPainter::Put(int row, int column, unsigned char byte, unsigned char attribute,
                          int width) {
  MoveTo(row, column);
  if (attribute != attribute_) {
    out_ += AttributeSgr(attribute);
    attribute_ = attribute;
  }
  out_ += Cp437Glyph(byte, utf8_);
  // After the last column terminals differ (pending wrap or not), so the
  // next position is given explicitly.
  if (column < width) {
    ++column_;
  } else {
    row_ = column_ = 0;
  }
}

void TerminalPainter::Reset() {
  out_ += "\x1b[0m\x1b[?25h";
  attribute_ = -1;
}

std::string TerminalPainter::Take() {
  std::string s;
  s.swap(out_);
  return s;
}

}  // namespace zh
