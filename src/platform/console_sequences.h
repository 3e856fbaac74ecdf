#ifndef SRC_PLATFORM_CONSOLE_SEQUENCES_H_
#define SRC_PLATFORM_CONSOLE_SEQUENCES_H_

#include <string>
#include <vector>

namespace zh {

// The control sequences the screen sends (cursor positions, clearing,
// colours), read back into console operations, for a console that takes
// attributes but no sequences (Windows consoles before virtual terminal
// processing). Attributes are the PC's, which such a console shares: bits
// 0-3 the foreground, 4-6 the background, bit 7 the background's bright
// bit, which is how the console shows blinking.
struct ConsoleOperation {
  enum Kind { Text, MoveTo, Clear, Attribute } kind;
  std::string text;           // Text: the characters as they came (UTF-8)
  int row = 0, column = 0;    // MoveTo: from 1
  unsigned attribute = 0x07;  // Attribute, Clear: the attribute to set or fill with
};

class ConsoleSequenceReader {
 public:
  // The operations of bytes; a sequence cut by the end of bytes waits for
  // the next call.
  std::vector<ConsoleOperation> Read(const std::string& bytes);

 private:
  void Apply(const std::string& parameters, char final, std::vector<ConsoleOperation>& out);
  std::string pending_;
  unsigned attribute_ = 0x07;
};

}  // namespace zh

#endif  // SRC_PLATFORM_CONSOLE_SEQUENCES_H_
