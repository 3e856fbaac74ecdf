#ifndef SRC_RACE_RESULTS_PRINT_H_
#define SRC_RACE_RESULTS_PRINT_H_

#include <cstdint>

#include "platform/platform.h"

namespace zh {

// What tells results apart without keeping them: their length and a hash
// of their bytes. A run and its watch take it the same way, so the watch
// knows which results its run read.
struct ResultsPrint {
  std::int64_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const ResultsPrint&) const = default;
};

// Looks at "results.txt" in the current directory, read in blocks whatever
// its size: print is length 0 when there are none or they cannot be read.
// False when they changed length while they were read: still being
// written.
bool LookAtResults(FileSystem& fs, ResultsPrint& print);

}  // namespace zh

#endif  // SRC_RACE_RESULTS_PRINT_H_
