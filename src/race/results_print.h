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

// What a look at the results found: their print (Steady), results that
// changed length while they were read, still being written (Growing), or
// results another program holds without sharing them, which cannot be
// opened now (Held).
enum class ResultsLook { Steady, Growing, Held };

// Looks at "results.txt" in the current directory, read in blocks whatever
// its size: print is length 0 when there are none, when they cannot be
// read, or when they are held.
ResultsLook LookAtResults(FileSystem& fs, ResultsPrint& print);

}  // namespace zh

#endif  // SRC_RACE_RESULTS_PRINT_H_
