#ifndef SRC_SERVICES_TERMINAL_SCREEN_H_
#define SRC_SERVICES_TERMINAL_SCREEN_H_

#include <string>

// Turns screen cells into the control sequences and characters of a
// terminal: code page 437 glyphs as UTF-8 (or ASCII look-alikes when the
// terminal is not UTF-8), and PC text attributes as SGR colours.

namespace zh {

// The SGR sequence for a PC text attribute: foreground bits 0-3, background
// bits 4-6, blinking bit 7; black cells are set as black, not as default.
std::string AttributeSgr(unsigned char attribute);

// Collects what a terminal needs to show cells at explicit positions,
// keeping track of the terminal's cursor and colour to say no more than
// needed. Rows and columns count from 1.
class TerminalPainter {
 public:
  explicit TerminalPainter(bool utf8) : utf8_(utf8) {}
  void Clear(unsigned char attribute);
  void Put(int row, int column, unsigned char byte, unsigned char attribute, int width);
  void MoveTo(int row, int column);
  void Reset();  // default attributes, visible cursor
  std::string Take();
  std::size_t Pending() const { return out_.size(); }
  bool Utf8() const { return utf8_; }

 private:
  bool utf8_;
  std::string out_;
  int row_ = 0, column_ = 0;  // 0: not known
  int attribute_ = -1;        // -1: not known
};

}  // namespace zh

#endif  // SRC_SERVICES_TERMINAL_SCREEN_H_
