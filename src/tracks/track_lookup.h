#ifndef SRC_TRACKS_TRACK_LOOKUP_H_
#define SRC_TRACKS_TRACK_LOOKUP_H_

#include "services/files.h"

namespace zh {

// Finds TrackName in the track catalogue and sets ScoreTablePath to the
// track data file's path with its extension replaced by ".hsc". The first
// line whose title equals TrackName wins; failing that, the first line that
// contains it. False when there is no path (nothing matches, an empty
// TrackName, or a path without an extension). TrackTitle, when given, gets
// the title of the line found.
bool FindScoreTablePath(Files& files, const Text& TrackName, Text& ScoreTablePath,
                        Text* TrackTitle = nullptr);

// The lookup's choice among catalogue lines offered in order: the first
// whose title equals TrackName, else the first that contains it.
class TrackMatch {
 public:
  explicit TrackMatch(const Text& TrackName) : track_name_(TrackName) {}
  void Offer(const Text& CatalogueLine);
  bool Exact() const { return exact_; }  // no later line can change the choice
  bool Found() const { return found_; }
  const Text& Line() const { return line_; }

 private:
  Text track_name_;
  Text line_;
  bool found_ = false, exact_ = false;
};

// The score table's path for a catalogue line: its path part with the
// extension replaced by ".hsc". False for a path without an extension.
bool ScoreTablePathOf(const Text& CatalogueLine, Text& ScoreTablePath);

// The title of a catalogue line, after its first "="; empty without one.
Text CatalogueTitle(const Text& CatalogueLine);

}  // namespace zh

#endif  // SRC_TRACKS_TRACK_LOOKUP_H_
