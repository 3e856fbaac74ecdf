#ifndef SRC_SERVICES_CONSOLE_H_
#define SRC_SERVICES_CONSOLE_H_

#include <vector>

#include "platform/platform.h"
#include "services/terminal_screen.h"
#include "services/text.h"

namespace zh {

// How a console shows on a terminal: drawn as the screen at explicit
// positions, or as a stream of lines (colours and glyphs, no positions) that
// the terminal scrolls and keeps in its history.
enum class ConsoleForm { Screen, Stream };

// The colour text screen. The model of cells, cursor and attribute is the
// truth; when standard output is a terminal it is drawn there as it changes,
// otherwise the same operations write plain text with CR LF line ends.
class Console {
 public:
  // Reads once whether standard output is the console, and its size: the
  // width is its number of columns, the text area all rows but the last.
  // A console without control sequences (a dumb terminal) gets the plain
  // lines of redirected output, in the glyphs the terminal shows. Nothing
  // here can fail: the cells are made when the screen is first cleared.
  explicit Console(Terminal& terminal, ConsoleForm form = ConsoleForm::Screen);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void ClearScreen();
  // Prints one item at the cursor; an item that does not fit in the rest of
  // the line (or of 256 bytes or more) starts a new line, unless the cursor
  // is in column 1.
  void PrintText(const Text& text);
  // FormatInteger of the value and one blank, as one item.
  void PrintInteger(Integer value);
  void EndLine();
  // Blanks up to column n; past it, a new line and n - 1 blanks.
  void SkipToColumn(int n);
  // Raises 5 for a foreground outside 0 to 31 or a background outside 0 to 15.
  void SetColour(int foreground, int background, Site where = Site::Here());

  // What is printed is written out in blocks: when the run ends or the
  // console is released (before the error report and its key prompt), or
  // when this much has gathered.
  static constexpr std::size_t kBlock = 64 * 1024;

  // Writes out now what waits.
  void Show() { Flush(); }
  // Ends the drawing for output that others write next (the error report):
  // default attributes, the terminal's cursor at the model's.
  void Release();
  // Ends the run's drawing: default attributes and the cursor at the start
  // of the line below the output, where the shell goes on. After Release or
  // Finish, neither does anything more.
  void Finish();

  // The model, rows and columns from 1.
  bool Redirected() const { return redirected_; }
  int Width() const { return width_; }
  int Rows() const { return rows_; }
  unsigned char CharAt(int row, int column) const;
  unsigned char AttributeAt(int row, int column) const;
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  unsigned char TextAttribute() const { return attribute_; }
  int Border() const { return border_; }

 private:
  struct Cell {
    unsigned char byte = ' ';
    unsigned char attribute = 7;
  };
  Cell& At(int row, int column);
  void WriteChar(unsigned char byte);
  void NewLine();
  void Redraw();
  void Pend();
  void Flush();
  void MakeCells();
  // Release (below false) or Finish (below true).
  void End(bool below);

  Terminal& terminal_;
  bool redirected_;
  bool plain_glyphs_ = false;  // a dumb terminal: plain lines, shown glyphs
  bool streamed_;              // ConsoleForm::Stream at a terminal
  bool utf8_;
  bool ended_ = false;
  int streamed_attribute_ = -1;  // the terminal's attribute, -1 when not known
  int width_ = 80, rows_ = 25;
  std::vector<Cell> cells_;
  int row_ = 1, column_ = 1;
  unsigned char attribute_ = 7;
  int border_ = 0;
  TerminalPainter painter_;
  Text plain_;  // redirected output waiting to be written
};

}  // namespace zh

#endif  // SRC_SERVICES_CONSOLE_H_
