/*
 * Splits terminal output into plain text and escape sequences and turns both into console
 * operations in their original order. Read joins the bytes to the tail held back by the previous
 * call and hands each complete "[" sequence to Apply. The current attribute lives in the reader,
 * so colours carry over from one call to the next and are stamped on every operation.
 */
#include "platform/console_sequences.h"

#include <cstdlib>

namespace zh {

namespace {

// ANSI colour order (red first) to the PC's (blue first); the same table
// turns one into the other.
constexpr unsigned kPcOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> Numbers(const std::string& parameters) {
  // An empty text still gives one 0, and "5;" gives 5 and 0, so Apply may read n[0] unchecked.
  std::vector<int> numbers;
  std::size_t at = 0;
  do {
    std::size_t end = parameters.find(';', at);
    if (end == std::string::npos) end = parameters.size();
    numbers.push_back(std::atoi(parameters.substr(at, end - at).c_str()));
    at = end + 1;
  } while (at <= parameters.size());
  return numbers;
}

}  // namespace

void ConsoleSequenceReader::Apply(const std::string& parameters, char final,
                                  std::vector<ConsoleOperation>& out) {
  if (!parameters.empty() && parameters[0] == '?') return;  // the cursor shown or hidden
  std::vector<int> n = Numbers(parameters);
  if (final == 'H') {
    // A missing or zero coordinate becomes 1: no parameters mean row 1, column 1.
    out.push_back({ConsoleOperation::MoveTo, "", n.size() > 0 && n[0] > 0 ? n[0] : 1,
                   n.size() > 1 && n[1] > 0 ? n[1] : 1, attribute_});
  } else if (final == 'J' && n[0] == 2) {
    out.push_back({ConsoleOperation::Clear, "", 0, 0, attribute_});
  } else if (final == 'm') {
    // Codes apply left to right: "0;31;44" goes 0x07, 0x04, 0x14. The foreground mask 0xF0 keeps
    // background and blink; the background mask 0x8F keeps blink and foreground.
    for (int v : n) {
      if (v == 0) attribute_ = 0x07;
      if (v == 5) attribute_ |= 0x80;
      if (v >= 30 && v <= 37) attribute_ = (attribute_ & 0xF0) | kPcOrder[v - 30];
      if (v >= 90 && v <= 97) attribute_ = (attribute_ & 0xF0) | 8 | kPcOrder[v - 90];
      if (v >= 40 && v <= 47) attribute_ = (attribute_ & 0x8F) | kPcOrder[v - 40] << 4;
    }
    out.push_back({ConsoleOperation::Attribute, "", 0, 0, attribute_});
  }
}

std::vector<ConsoleOperation> ConsoleSequenceReader::Read(const std::string& bytes) {
  std::vector<ConsoleOperation> out;
  std::string in = pending_ + bytes;
  pending_.clear();
  std::string text;
  auto flush_text = [&] {
    if (!text.empty()) out.push_back({ConsoleOperation::Text, text, 0, 0, attribute_});
    text.clear();
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\x1b') {
      text += in[i];
      continue;
    }
    // Starts past the "[", which itself lies between "@" and "~" and would end the sequence at
    // once.
    std::size_t end = i + 2;
    while (end < in.size() && !(in[end] >= '@' && in[end] <= '~')) ++end;
    if (i + 1 >= in.size() || end >= in.size()) {
      pending_ = in.substr(i);  // cut by the end of the write
      break;
    }
    // Text before the sequence must go out first, under the attribute it was written with.
    flush_text();
    if (in[i + 1] == '[') Apply(in.substr(i + 2, end - i - 2), in[end], out);
    i = end;
  }
  flush_text();
  return out;
}

}  // namespace zh
