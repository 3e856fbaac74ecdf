#ifndef SRC_TRACKS_TRACK_LOOKUP_H_
#define SRC_TRACKS_TRACK_LOOKUP_H_

#include "services/files.h"

namespace zh {

// Finds TrackName in the track catalogue and sets ScoreTablePath to the
// track data file's path with its extension replaced by ".hsc". The first
// line whose title equals TrackName wins; failing that, the first line that
// contains it. False when there is no path (nothing matches, an empty
// TrackName, or a path without an extension).
bool FindScoreTablePath(Files& files, const Text& TrackName, Text& ScoreTablePath);

}  // namespace zh

#endif  // SRC_TRACKS_TRACK_LOOKUP_H_
