#include "tracks/track_catalogue_builder.h"

#include <vector>

#include "base/ascii.h"
#include "base/interruption.h"
#include "services/builtin_interpreter.h"

namespace zh {

namespace {

constexpr char kListing[] = "TempTrak.Dat";
constexpr char kListPattern[] = "*.txt";
constexpr char kListCommand[] = "dir *.txt/s/b > TempTrak.Dat";
constexpr char kTitleMark[] = "FNAME";
constexpr char kFolderMark[] = "\\TRACKS\\";

}  // namespace

Text TrackTitle(const Text& fname_line) {
  Text title = MidPart(fname_line, 6);
  // A file with LF-only line ends reads as one line; its title ends at the
  // first LF, or the rest of the file would merge catalogue lines.
  Integer lf = FindText(title, "\n");
  if (lf > 0) title = LeftPart(title, lf - 1);
  return TrimLeading(TrimTrailing(title));
}

void BuildTrackCatalogue(Files& files, CommandRunner& commands) {
  files.MarkScratch(kListing);
  commands.RunCommand(kListCommand);
  // A safe point: so far only the listing has been written, which the end
  // of an interrupted run removes.
  HonourInterruption();

  FileNumber listing = files.LowestFreeNumber();
  // Whatever the interpreter made of it, the listing is read only as an
  // ordinary file beneath the directory, never a file a link leads to.
  files.OpenOwnFileForReading(kListing, listing);
  std::vector<Text> track_files = ReadTrackPaths(files, listing);
  files.CloseAllFiles();
  files.DeleteFile(kListing);
  files.ForgetScratch();

  FileNumber catalogue = files.LowestFreeNumber();
  files.OpenFile(kTrackCatalogue, catalogue, FileMode::ForWriting);
  for (const Text& path : track_files) {
    // A notes file without an "FNAME" line gives no catalogue line.
    Text title;
    if (ReadTrackTitle(files, path, title)) {
      files.WriteText(catalogue, path);
      files.WriteText(catalogue, "=");
      files.WriteText(catalogue, title);
      files.WriteLine(catalogue, "");
    }
  }
  files.CloseAllFiles();
}

bool IsTrackDataPath(const Text& upper_path) {
  return Contains(upper_path, kFolderMark) && Contains(upper_path, ".TXT");
}

std::vector<Text> ReadTrackPaths(Files& files, FileNumber listing) {
  // Every accepted path, however many tracks are installed. Only the lines
  // that name a TRACKS folder are looked at: few, in a big tree.
  std::vector<Text> track_files;
  files.ReadLinesContaining(listing, kFolderMark, [&](std::string_view line) {
    Text path(line);
    for (char& c : path) c = UpperCaseAscii(c);
    if (IsTrackDataPath(path)) track_files.push_back(std::move(path));
  });
  return track_files;
}

bool ReadTrackTitle(Files& files, const Text& path, Text& title) {
  FileNumber track = files.LowestFreeNumber();
  files.OpenFile(path, track, FileMode::ForReading);
  Text line;
  bool found = false;
  // A line too long for a text (a pack's notes with LF line ends, a binary
  // file) holds no title: the search goes on with the next line.
  while (!found && !files.AtEndOfFile(track))
    found = files.ReadLineOrPassOver(track, line) && Contains(line, kTitleMark);
  files.CloseFile(track);
  if (found) title = TrackTitle(line);
  return found;
}

std::vector<Text> CatalogueLines(Files& files, FileSystem& fs, Site where) {
  std::vector<Text> track_files;
  ListMatchingFiles(
      fs, kListPattern,
      [&](const Text& line) {
        Text path = UpperCaseAscii(line);
        if (IsTrackDataPath(path)) track_files.push_back(path);
      },
      where);
  std::vector<Text> lines;
  for (const Text& path : track_files) {
    Text title;
    if (ReadTrackTitle(files, path, title)) lines.push_back(path + "=" + title);
  }
  return lines;
}

}  // namespace zh
