#include "tracks/track_lookup.h"

#include "tracks/track_catalogue_builder.h"

namespace zh {

bool FindScoreTablePath(Files& files, const Text& TrackName, Text& ScoreTablePath) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kTrackCatalogue, number, FileMode::ForReading);
  // The whole catalogue is read: a track titled "Oval" must not land in the
  // table of an "Oval Speedway" listed before it.
  Text containing;
  bool contained = false, exact = false;
  Text CatalogueLine;
  while (!exact && !files.AtEndOfFile(number)) {
    CatalogueLine = files.ReadLine(number);
    if (TrackName.empty() || !Contains(CatalogueLine, TrackName)) continue;
    Integer equals = FindText(CatalogueLine, "=");
    exact = equals > 0 && MidPart(CatalogueLine, equals + 1) == TrackName;
    if (exact || !contained) containing = CatalogueLine;
    contained = true;
  }
  files.CloseFile(number);
  if (!contained) return false;

  // The extension's dot: the last "." of the path part, since a directory
  // on the way may hold a "." of its own.
  Integer equals = FindText(containing, "=");
  Text path = equals > 0 ? LeftPart(containing, equals - 1) : containing;
  std::size_t dot = path.rfind('.');
  if (dot == Text::npos || dot == 0) return false;
  ScoreTablePath = Concatenate(LeftPart(path, static_cast<int>(dot)), ".hsc");
  return true;
}

}  // namespace zh
