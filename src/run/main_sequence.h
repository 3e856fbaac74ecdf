#ifndef SRC_RUN_MAIN_SEQUENCE_H_
#define SRC_RUN_MAIN_SEQUENCE_H_

#include "run/program.h"

namespace zh {

// True when the named file exists and is not empty. A missing file is
// created and deleted again; an empty one is deleted.
bool ResultsFilePresent(Files& files, const Text& name);

// One run: every stage once, in order. Raises whatever a stage raises.
void RunMainSequence(Program& program);

}  // namespace zh

#endif  // SRC_RUN_MAIN_SEQUENCE_H_
