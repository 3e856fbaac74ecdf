#include "tracks/track_catalogue_builder.h"

#include <vector>

namespace zh {

namespace {

constexpr char kListing[] = "TempTrak.Dat";
constexpr char kListCommand[] = "dir *.txt/s/b > TempTrak.Dat";
constexpr char kTitleMark[] = "FNAME";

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

  // Every accepted path, however many tracks are installed.
  std::vector<Text> track_files;
  FileNumber listing = files.LowestFreeNumber();
  // Whatever the interpreter made of it, the listing is read only as an
  // ordinary file beneath the directory, never a file a link leads to.
  files.OpenOwnFileForReading(kListing, listing);
  while (!files.AtEndOfFile(listing)) {
    Text line = UpperCaseAscii(files.ReadLine(listing));
    if (Contains(line, "\\TRACKS\\") && Contains(line, ".TXT")) track_files.push_back(line);
  }
  files.CloseAllFiles();
  files.DeleteFile(kListing);
  files.ForgetScratch();

  FileNumber catalogue = files.LowestFreeNumber();
  files.OpenFile(kTrackCatalogue, catalogue, FileMode::ForWriting);
  for (const Text& path : track_files) {
    FileNumber track = files.LowestFreeNumber();
    files.OpenFile(path, track, FileMode::ForReading);
    // A notes file without an "FNAME" line gives no catalogue line.
    Text line;
    bool found = false;
    while (!found && !files.AtEndOfFile(track)) {
      line = files.ReadLine(track);
      found = Contains(line, kTitleMark);
    }
    if (found) {
      files.WriteText(catalogue, path);
      files.WriteText(catalogue, "=");
      files.WriteText(catalogue, TrackTitle(line));
      files.WriteLine(catalogue, "");
    }
    files.CloseFile(track);
  }
  files.CloseAllFiles();
}

}  // namespace zh
