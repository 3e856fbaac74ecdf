// ParseNumber on arbitrary text, and FormatNumber read back.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    double v = zh::ParseNumber(text);
    if (!std::isfinite(v) || std::signbit(v) != (v < 0)) std::abort();
  } catch (const zh::Failure& f) {
    if (f.number != zh::kOverflow && f.number != zh::kTypeMismatch) std::abort();
  }
  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    if (std::isfinite(x)) {
      std::string t = zh::FormatNumber(x);
      char rounded[64];
      std::snprintf(rounded, sizeof rounded, "%.15e", x);
      double expected = std::strtod(rounded, nullptr);
      if (std::fabs(expected) < DBL_MAX) {
        // Read back by the tool's own reader, "D" exponent and all.
        if (zh::ParseNumber(t) != (expected == 0 ? 0.0 : expected)) std::abort();
      }
    }
  }
  return 0;
}
