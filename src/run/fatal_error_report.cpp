/*
 * Turns a Failure into the line shown to the user and ends a run in one of three ways: with that
 * line, normally, or by a signal. The text is built from the inside out, the message and the
 * address first, then the sentence, then its line breaks. The three endings share the order of
 * closing the files before unlocking the drive, and differ in whether scratch files go and how the
 * terminal is left. After a normal or reported end, main can still call InterruptedEnd for a
 * signal that came late.
 */
#include "run/fatal_error_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/interruption.h"

namespace zh {

namespace {

struct Message {
  ErrorNumber number;
  const char* text;
};

constexpr Message kMessages[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kTypeMismatch, "Type mismatch"},
    {kOutOfStringSpace, "Out of string space"},
    {kDeviceFault, "Device fault"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kBadFileMode, "Bad file mode"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

// The segment of each source unit that raises or calls failing operations.
// A unit that is missing here shows segment 0000.
constexpr const char* kUnits[] = {
    "main_sequence.cpp",
    "race_results_reader.cpp",
    "race_statistics.cpp",
    "track_catalogue_builder.cpp",
    "track_lookup.cpp",
    "score_table.cpp",
    "top_ten_update.cpp",
    "top_ten_listing.cpp",
    "files.cpp",
    "text.cpp",
    "console.cpp",
    "command.cpp",
    "fatal_error_report.cpp",
    "main.cpp",
    "show.cpp",
    "watch.cpp",
};

constexpr char kPrompt[] = "Hit any key to return to system";

}  // namespace

Text ErrorMessage(ErrorNumber number) {
  // The first entry with the number wins, so a second entry for the same number would never be
  // shown.
  for (const Message& m : kMessages) {
    if (m.number == number) return m.text;
  }
  return "Unprintable error";
}

Text FailureAddress(Site site) {
  // The unit's own name, whichever separator the compiler wrote.
  const char* base = site.file;
  // Keeps moving base past the latest separator, so "src/run/main.cpp" gives "main.cpp" and a name
  // without a separator stays whole.
  for (const char* c = site.file; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  unsigned segment = 0;
  // The segment comes from the position in kUnits: index 0 gives 1000 and main.cpp, at index 13,
  // gives 1D00. Inserting or reordering names there changes the addresses reported for the units
  // after them, so new ones belong at the end.
  for (std::size_t i = 0; i < std::size(kUnits); ++i) {
    if (std::strcmp(kUnits[i], base) == 0) segment = 0x1000 + 0x100 * static_cast<unsigned>(i);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", segment & 0xFFFF, site.line & 0xFFFF);
  return buf;
}

Text ReportText(const Failure& failure) {
  return ErrorMessage(failure.number) + " in module " + ModuleName + " at address " +
         FailureAddress(failure.site);
}

Text ReportLine(const Failure& failure) { return "\r\n" + ReportText(failure) + "\r\n"; }

void FatalErrorReport(Program& program, const Failure& failure) {
  // The console lets go first, because the report is written through the terminal and not through
  // the console.
  program.console.Release();
  program.terminal.WriteStdout(ReportLine(failure));
  program.files.CloseAllFilesQuietly();
  program.files.RemoveScratchQuietly();
  program.files.UnlockDrive();
  // Waiting makes sense only with both streams on a terminal. A pending interruption also skips
  // it, since main then goes straight on to InterruptedEnd.
  if (!program.stdin_redirected && !program.stdout_redirected && PendingInterruption() == 0) {
    program.terminal.WriteStdout(Text("\r\n") + kPrompt);
    // A brief pause before the keys typed ahead are discarded.
    volatile int steps = 0;
    while (steps < 200 * 1000) steps = steps + 1;
    program.terminal.WaitForKey();
    program.terminal.WriteStdout("\r\n");
  }
}

// Also reached when RunMainSequence returns early. It leaves out RemoveScratchQuietly, which the
// other two endings call.
void NormalEnd(Program& program) {
  program.files.CloseAllFilesQuietly();
  program.files.UnlockDrive();
  program.console.Finish();
}

void InterruptedEnd(Program& program, int signal) {
  program.files.CloseAllFilesQuietly();
  program.files.RemoveScratchQuietly();
  program.files.UnlockDrive();
  program.console.Finish();
  // Has to stay last: the process ends here, so the files, the lock and the console must be
  // settled before it.
  program.terminal.EndBySignal(signal);
}

}  // namespace zh
