#ifndef SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_
#define SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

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

// Whether an upper-cased listing line names a track data file: it holds
// "\\TRACKS\\" and ".TXT".
bool IsTrackDataPath(const Text& upper_path);

// A track data file of the listing: its path upper-cased, as the catalogue
// holds it, and the name it is opened by.
struct TrackFile {
  Text path;
  Text spelled;
};

// The track data files among the lines left in a listing open ForReading,
// in their order. Each is opened by the spelling the listing gives it,
// unless another line names the same path without regard to case: then by
// the upper-cased path. Raises what ReadLine raises.
std::vector<TrackFile> ReadTrackFiles(Files& files, FileNumber listing);

// Sets title from the first "FNAME" line of the track data file at path;
// false when it has none, or cannot be opened or read (what opening and
// reading raise is not raised). A line longer than the longest text is no
// title line and is passed over.
bool ReadTrackTitle(Files& files, const Text& path, Text& title);

// The track data files of a listing as ReadTrackFiles gives them, kept in
// one block: a wide tree costs its paths' bytes and a few more each.
class TrackFileList {
 public:
  // Keeps a listing line that names a track data file.
  void Offer(std::string_view line);
  // Once every line is offered: tells the twins, which are opened by their
  // upper-cased path.
  void Finish();
  std::size_t size() const { return at_.size(); }
  TrackFile operator[](std::size_t i) const;

 private:
  std::string_view Listed(std::size_t i) const;
  std::string block_;  // the lines as listed, each ended by a NUL
  std::vector<std::uint32_t> at_;
  std::vector<bool> twin_;
  Text upper_;  // the line offered last, upper-cased
};

// The lines "PATH=Title" that the catalogue would hold if rebuilt now, made
// in memory: the built-in listing (never the COMSPEC interpreter), no
// "TempTrak.Dat" and no catalogue written. A listing short of descriptors
// or memory raises 67 or 7 rather than give a partial catalogue.
std::vector<Text> CatalogueLines(Files& files, FileSystem& fs, Site where = Site::Here());

// The track data files of the built-in listing, in the catalogue's order.
TrackFileList ListTrackFiles(FileSystem& fs, Site where = Site::Here());

// The catalogue line of a track data file of that title.
Text CatalogueLine(const TrackFile& track, const Text& title);

// The same lines handed to take one at a time, each as soon as its track's
// title is read (the whole tree is listed first), none kept; take gives
// false to stop.
void ForEachCatalogueLine(Files& files, FileSystem& fs,
                          const std::function<bool(const Text&)>& take, Site where = Site::Here());

}  // namespace zh

#endif  // SRC_TRACKS_TRACK_CATALOGUE_BUILDER_H_
