#ifndef SRC_RUN_MAIN_SEQUENCE_H_
#define SRC_RUN_MAIN_SEQUENCE_H_

#include "run/program.h"

namespace zh {

// True when the named file exists and is not empty. A missing file is
// created and deleted again; an empty one is deleted.
bool ResultsFilePresent(Files& files, const Text& name);

// What the screen says of a race whose track has no table in the
// catalogue, naming the track as the results give it.
Text NoTableLine(const Text& TrackName);

// One run: every stage once, in order. Raises whatever a stage raises.
void RunMainSequence(Program& program);

// Records the race the run entered in the directory's log, once its table
// is on the disk, and shows the line the log has for it. Never raises.
void LogTheRace(Program& program);

// What a run that ended with this error number (0 for a normal end) tells
// the watch that started it.
RunOutcome OutcomeOf(const Program& program, int error_number);

}  // namespace zh

#endif  // SRC_RUN_MAIN_SEQUENCE_H_
