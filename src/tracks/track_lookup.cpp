#include "tracks/track_lookup.h"

#include "tracks/track_catalogue_builder.h"

namespace zh {

bool FindScoreTablePath(Files& files, const Text& TrackName, Text& ScoreTablePath,
                        Text* TrackTitle) {
  FileNumber number = files.LowestFreeNumber();
  files.OpenFile(kTrackCatalogue, number, FileMode::ForReading);
  // The whole catalogue is read: a track titled "Oval" must not land in the
  // table of an "Oval Speedway" listed before it.
  TrackMatch match(TrackName);
  Text line;
  while (!match.Exact() && !files.AtEndOfFile(number)) {
    files.ReadLine(number, line);
    match.Offer(line);
  }
  files.CloseFile(number);
  if (TrackTitle != nullptr && match.Found()) *TrackTitle = CatalogueTitle(match.Line());
  return match.Found() && ScoreTablePathOf(match.Line(), ScoreTablePath);
}

void TrackMatch::Offer(const Text& CatalogueLine) {
  if (exact_ || track_name_.empty() || !Contains(CatalogueLine, track_name_)) return;
  exact_ = CatalogueTitle(CatalogueLine) == track_name_;
  if (exact_ || !found_) line_ = CatalogueLine;
  found_ = true;
}

bool ScoreTablePathOf(const Text& CatalogueLine, Text& ScoreTablePath) {
  // The extension's dot: the last "." of the path part, since a directory
  // on the way may hold a "." of its own.
  Integer equals = FindText(CatalogueLine, "=");
  Text path = equals > 0 ? LeftPart(CatalogueLine, equals - 1) : CatalogueLine;
  std::size_t dot = path.rfind('.');
  if (dot == Text::npos || dot == 0) return false;
  ScoreTablePath = Concatenate(LeftPart(path, static_cast<int>(dot)), ".hsc");
  return true;
}

Text CatalogueTitle(const Text& CatalogueLine) {
  Integer equals = FindText(CatalogueLine, "=");
  return equals > 0 ? MidPart(CatalogueLine, equals + 1) : Text();
}

}  // namespace zh
