#ifndef SRC_RUN_FATAL_ERROR_REPORT_H_
#define SRC_RUN_FATAL_ERROR_REPORT_H_

#include "run/program.h"

namespace zh {

constexpr char ModuleName[] = "ZEL-HIS2";

// The message of an error number, "Unprintable error" when it has none.
Text ErrorMessage(ErrorNumber number);

// Where a failure happened, as four hex digits, ":" and four hex digits:
// a fixed number for the source unit and the line of the failing call.
Text FailureAddress(Site site);

// The report's words: "<message> in module <ModuleName> at address <address>".
Text ReportText(const Failure& failure);

// The report's line: ReportText with the CR LF before and after it.
Text ReportLine(const Failure& failure);

// Writes the report to standard output, closes every file (writing out what
// waits) and, when a person is at the console, waits for a key.
void FatalErrorReport(Program& program, const Failure& failure);

// The normal end: closes every file, writes nothing, awaits nothing.
void NormalEnd(Program& program);

// The end of an interrupted run: closes every file, removes the listing if
// the run made it, restores the terminal and ends the process by the
// signal, so that the shell sees it (130 for Ctrl-C). Does not return.
void InterruptedEnd(Program& program, int signal);

}  // namespace zh

#endif  // SRC_RUN_FATAL_ERROR_REPORT_H_
