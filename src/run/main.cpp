#include <cstdlib>

#include "base/entry_point.h"
#include "base/interruption.h"
#include "log/log_store.h"
#include "platform/platform.h"
#include "run/fatal_error_report.h"
#include "run/main_sequence.h"
#include "run/options.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may take the number of a
  // closed standard handle. A run that a watch started tells it its end.
  zh::StartProcess(argv[0]);
  const bool for_watch = zh::TakeOutcomeChannel();
  // Arguments select a companion mode; no argument at all is the run.
  if (argc > 1) {
    if (auto status = zh::CompanionMain(zh::CommandArguments(argc, argv))) return *status;
  }
  auto fs = zh::NewFileSystem(".");
  auto interpreter = zh::NewInterpreter();
  auto terminal = zh::NewTerminal();
  zh::Program program(*fs, *interpreter, *terminal);
  program.for_watch = for_watch;
  program.log = zh::LogBuilt();
  int error_number = 0;
  zh::Caught caught = zh::CatchAtEntry([&] {
    zh::RunMainSequence(program);
    zh::NormalEnd(program);
  });
  switch (caught.kind) {
    case zh::Caught::Kind::Nothing:
      break;
    case zh::Caught::Kind::Failure:
      zh::FatalErrorReport(program, caught.failure);
      error_number = caught.failure.number;
      break;
    case zh::Caught::Kind::NoMemory:  // the report's address is main's own line
      zh::FatalErrorReport(program, zh::Failure{zh::kOutOfStringSpace, zh::Site::Here()});
      error_number = zh::kOutOfStringSpace;
      break;
    case zh::Caught::Kind::Interruption:
      zh::InterruptedEnd(program, caught.signal);
      break;
    case zh::Caught::Kind::Exception:
      // Only the library throws one, and only through a fault of the program:
      // it ends as an uncaught one did, abnormally, files left as they stand.
      zh::WriteStandardError("zel-hisc: " + caught.what + "\n");
      std::abort();
  }
  zh::ReportOutcome(zh::OutcomeOf(program, error_number));
  // One that came after the last safe point, or during the report.
  if (int signal = zh::PendingInterruption()) zh::InterruptedEnd(program, signal);
  return 0;
}
