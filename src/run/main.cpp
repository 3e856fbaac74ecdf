#include <new>

#include "base/interruption.h"
#include "platform/platform.h"
#include "run/fatal_error_report.h"
#include "run/main_sequence.h"
#include "run/options.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may take the number of a
  // closed standard handle. A run that a watch started tells it its end.
  zh::StartProcess(argv[0]);
  zh::TakeOutcomeChannel();
  // Arguments select a companion mode; no argument at all is the run.
  if (argc > 1) {
    if (auto status = zh::CompanionMain(zh::CommandArguments(argc, argv))) return *status;
  }
  auto fs = zh::NewFileSystem(".");
  auto interpreter = zh::NewInterpreter();
  auto terminal = zh::NewTerminal();
  zh::Program program(*fs, *interpreter, *terminal);
  zh::RunOutcome outcome{0, false};
  try {
    zh::RunMainSequence(program);
    zh::NormalEnd(program);
  } catch (const std::bad_alloc&) {  // the report's address is this file's line 27
    zh::FatalErrorReport(program, zh::Failure{zh::kOutOfStringSpace, zh::Site::Here()});
    outcome = {zh::kOutOfStringSpace, program.files.RecordsWritten()};
  } catch (const zh::Failure& failure) {
    zh::FatalErrorReport(program, failure);
    outcome = {failure.number, program.files.RecordsWritten()};
  } catch (const zh::Interruption& interruption) {
    zh::InterruptedEnd(program, interruption.signal);
  }
  zh::ReportOutcome(outcome);
  // One that came after the last safe point, or during the report.
  if (int signal = zh::PendingInterruption()) zh::InterruptedEnd(program, signal);
  return 0;
}
