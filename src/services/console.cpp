#include "services/console.h"

#include "base/cp437.h"

namespace zh {

Console::Console(Terminal& terminal, ConsoleForm form)
    : terminal_(terminal),
      redirected_(!terminal.StdoutIsConsole() || !terminal.ControlSequences()),
      plain_glyphs_(terminal.StdoutIsConsole() && !terminal.ControlSequences()),
      streamed_(!redirected_ && form == ConsoleForm::Stream),
      // Redirected bytes go out as they are: no glyphs, no locale to read.
      utf8_(terminal.StdoutIsConsole() && terminal.Utf8()),
      painter_(utf8_) {
  if (!redirected_) terminal.Size(width_, rows_);
}

void Console::MakeCells() {
  if (cells_.empty()) cells_.resize(static_cast<std::size_t>(width_) * rows_);
}

Console::Cell& Console::At(int row, int column) {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
}

unsigned char Console::CharAt(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))].byte;
}

unsigned char Console::AttributeAt(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))].attribute;
}

// What was drawn waits until the run ends or releases the console, or
// until a block of it has gathered: a screen is one write or a few.
void Console::Pend() {
  if ((redirected_ || streamed_ ? plain_.size() : painter_.Pending()) >= kBlock) Flush();
}

void Console::Flush() {
  if (redirected_ || streamed_) {
    if (!plain_.empty()) terminal_.WriteStdout(plain_);
    plain_.clear();
    return;
  }
  painter_.MoveTo(row_, column_ > width_ ? width_ : column_);
  terminal_.WriteStdout(painter_.Take());
}

void Console::WriteChar(unsigned char byte) {
  if (redirected_) {
    if (plain_glyphs_) {
      plain_ += Cp437Glyph(byte, utf8_);
    } else {
      plain_ += static_cast<char>(byte);
    }
    ++column_;
    return;
  }
  MakeCells();
  if (column_ > width_) NewLine();
  if (streamed_) {
    if (attribute_ != streamed_attribute_) plain_ += AttributeSgr(attribute_);
    streamed_attribute_ = attribute_;
    plain_ += Cp437Glyph(byte, utf8_);
    ++column_;
    return;
  }
  At(row_, column_) = Cell{byte, attribute_};
  painter_.Put(row_, column_, byte, attribute_, width_);
  ++column_;
}

void Console::EndLine() {
  NewLine();
  Pend();
}

void Console::NewLine() {
  column_ = 1;
  if (redirected_) {
    plain_ += "\r\n";
    return;
  }
  if (streamed_) {
    // Default attributes at the line end, so a line the terminal scrolls in
    // is not painted in the last colour.
    if (streamed_attribute_ != -1) plain_ += "\x1b[0m";
    streamed_attribute_ = -1;
    plain_ += "\r\n";
    return;
  }
  MakeCells();
  int text_rows = rows_ - 1;
  if (row_ < text_rows) {
    ++row_;
    return;
  }
  // Scroll the text area only; the last row never moves.
  for (int r = 1; r < text_rows; ++r) {
    for (int c = 1; c <= width_; ++c) At(r, c) = At(r + 1, c);
  }
  for (int c = 1; c <= width_; ++c) At(text_rows, c) = Cell{' ', attribute_};
  Redraw();
}

void Console::Redraw() {
  for (int r = 1; r < rows_; ++r) {
    for (int c = 1; c <= width_; ++c) {
      const Cell& cell = At(r, c);
      painter_.Put(r, c, cell.byte, cell.attribute, width_);
    }
  }
}

void Console::ClearScreen() {
  row_ = column_ = 1;
  if (redirected_ || streamed_) return;
  MakeCells();
  for (Cell& cell : cells_) cell = Cell{' ', attribute_};
  painter_.Clear(attribute_);
  Pend();
}

void Console::PrintText(const Text& text) {
  // On the screen an empty item is nothing; in plain text it still ends a
  // line that an over-long item has pushed past the width.
  if (text.empty() && !redirected_) return;
  int room = width_ + 1 - column_;
  int length = static_cast<int>(text.size());
  if (column_ > 1 && (length > room || length >= 256)) NewLine();
  if (redirected_ && !plain_glyphs_) {
    plain_ += text;  // the bytes as they are, as WriteChar puts each
    column_ += length;
  } else {
    for (unsigned char byte : text) WriteChar(byte);
  }
  Pend();
}

void Console::PrintInteger(Integer value) { PrintText(FormatInteger(value) + " "); }

void Console::SkipToColumn(int n) {
  int target = n < 1 ? 1 : n > width_ ? (n - 1) % width_ + 1 : n;
  if (column_ <= target) {
    while (column_ < target) WriteChar(' ');
  } else {
    NewLine();
    for (int i = 1; i < target; ++i) WriteChar(' ');
  }
  Pend();
}

void Console::SetColour(int foreground, int background, Site where) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    Raise(kIllegalFunctionCall, where);
  attribute_ = static_cast<unsigned char>((foreground % 16) | ((background % 8) << 4) |
                                          (foreground >= 16 ? 0x80 : 0));
  // The border shows the background's high bit; the cells never do.
  border_ = background >= 8 ? 16 : 0;
}

void Console::Release() { End(false); }

void Console::Finish() { End(true); }

void Console::End(bool below) {
  if (ended_) return;
  ended_ = true;
  if (streamed_ && column_ > 1) NewLine();
  if (redirected_ || streamed_) {
    Flush();
    return;
  }
  painter_.Reset();
  if (below) {
    painter_.MoveTo(column_ > 1 ? row_ + 1 : row_, 1);
    terminal_.WriteStdout(painter_.Take());
  } else {
    Flush();
  }
}

}  // namespace zh
