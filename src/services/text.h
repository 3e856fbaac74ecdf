#ifndef SRC_SERVICES_TEXT_H_
#define SRC_SERVICES_TEXT_H_

#include <cstdint>
#include <string>

#include "services/failure.h"

namespace zh {

// A text is 0 to 32767 bytes of code page 437, with value semantics.
using Text = std::string;
// Counts, positions and lengths are signed 16-bit integers.
using Integer = std::int16_t;

constexpr std::size_t kMaxTextLength = 32767;

// a followed by b. Raises 5 when the result would exceed kMaxTextLength.
Text Concatenate(const Text& a, const Text& b, Site where = Site::Here());

// Unsigned byte order: negative when a < b, 0 when equal, positive when a > b.
int CompareText(const Text& a, const Text& b);

Integer TextLength(const Text& t);

// 1-based position of the leftmost occurrence of needle, 0 when none. An
// empty haystack yields 0; an empty needle in a non-empty haystack yields 1.
Integer FindText(const Text& haystack, const Text& needle);

// True when FindText would give a position above 0.
bool Contains(const Text& haystack, const Text& needle);

// The first n bytes (all of t when n reaches its length). Raises 5 for n < 0.
Text LeftPart(const Text& t, int n, Site where = Site::Here());

// Bytes from 1-based start to the end, or at most count of them. Raises 5 for
// start < 1 or count < 0.
Text MidPart(const Text& t, int start, Site where = Site::Here());
Text MidPart(const Text& t, int start, int count, Site where = Site::Here());

// Remove blanks (code 32 only) from the start or the end.
Text TrimLeading(const Text& t);
Text TrimTrailing(const Text& t);

// n copies of the byte code. Raises 5 for n < 0.
Text RepeatChar(int n, unsigned char code, Site where = Site::Here());

// A sign position (blank or "-") and the decimal digits.
Text FormatInteger(Integer value);

// A sign position, then 16 significant digits rounded to nearest without
// trailing zeros: fixed form without a leading "0", or the "D" exponent form
// when the digits would need more than 16 places before or after the point.
Text FormatNumber(double x);

// As FormatNumber, but always in the fixed form: leading and trailing zeros
// are written out instead of switching to the exponent form.
Text FormatNumberFixed(double x);

// The leading number of t, the way the runtime's number reader takes it.
// Raises 6 for a magnitude at or above the largest double and 13 for a type
// mark that does not suit the number.
double ParseNumber(const Text& t, Site where = Site::Here());

}  // namespace zh

#endif  // SRC_SERVICES_TEXT_H_
