#ifndef TESTS_SUPPORT_CRASH_STATES_H_
#define TESTS_SUPPORT_CRASH_STATES_H_

#include <map>
#include <string>
#include <vector>

#include "support/memory_file_system.h"

namespace zh::test {

// What a disk may keep of the changes made since the last flush when the
// power goes. A flush of a file keeps its data and length; a flush of a
// folder keeps its entries (files made, removed, renamed).
enum class Persistence {
  InOrder,           // the changes persist in the order made: any prefix
  SizeBeforeData,    // a file's new length may persist before its data
  TornSectors,       // a write's 512-byte sectors persist independently
  AnySubset,         // any subset of the unflushed writes persists
  DirectoryEntries,  // entries persist only with their folder's flush
};

const char* NameOf(Persistence model);

// A drive as the next run finds it: every file reachable from the root by
// its path ("TRACKS/LAGUNA.HSC"), and every folder ("TRACKS/").
using DriveState = std::map<std::string, std::string>;

// Every distinct state the model allows the drive to be in after a power
// cut at any instant of the journal's changes, made to the drive as it
// was before them, which was on the disk.
std::vector<DriveState> CrashStates(const DriveImage& before,
                                    const std::vector<DriveChange>& journal, Persistence model);

// A drive in memory made to stand as state.
void Restore(const DriveState& state, MemoryFileSystem& drive);

}  // namespace zh::test

#endif  // TESTS_SUPPORT_CRASH_STATES_H_
