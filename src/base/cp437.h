#ifndef SRC_BASE_CP437_H_
#define SRC_BASE_CP437_H_

#include <string>

// Code page 437, the PC's character set, which every text of the tool is
// in, and its glyphs in UTF-8.

namespace zh {

// The terminal's form of one code page 437 byte: its glyph in UTF-8 (the
// PC's glyphs for the control bytes, byte 0 a blank), or an ASCII
// look-alike when the terminal is not UTF-8.
std::string Cp437Glyph(unsigned char byte, bool utf8);

// The code page 437 bytes of a UTF-8 text: ASCII as it is, other
// characters by their code page 437 glyph. False when the text is not
// UTF-8 or holds a character that code page 437 lacks.
bool Cp437FromUtf8(const std::string& utf8, std::string& cp437);

}  // namespace zh

#endif  // SRC_BASE_CP437_H_
