#ifndef SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_
#define SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_

#include "services/command.h"
#include "services/files.h"

namespace zh {

constexpr char kTrackCatalogue[] = "ZEL-Hisc.D01";

// Rewrites the track catalogue: one line "PATH=Title" for every track data
// file (a ".txt" file in a TRACKS directory) of the interpreter's listing,
// the title taken from the file's first line that contains "FNAME". A file
// without such a line gives no catalogue line.
void BuildTrackCatalogue(Files& files, CommandRunner& commands);

// The title of an "FNAME" line: from its sixth character, up to the first
// LF, blanks trimmed at both ends.
Text TrackTitle(const Text& fname_line);

}  // namespace zh

#endif  // SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_
