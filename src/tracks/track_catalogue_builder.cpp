#include "tracks/track_catalogue_builder.h"

#include <algorithm>
#include <string_view>
#include <utility>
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
  std::vector<TrackFile> track_files = ReadTrackFiles(files, listing);
  files.CloseAllFiles();
  files.DeleteFile(kListing);
  files.ForgetScratch();

  FileNumber catalogue = files.LowestFreeNumber();
  files.OpenFile(kTrackCatalogue, catalogue, FileMode::ForWriting);
  for (const TrackFile& track : track_files) {
    // A notes file without an "FNAME" line gives no catalogue line.
    Text title;
    if (ReadTrackTitle(files, track.spelled, title)) {
      files.WriteText(catalogue, track.path);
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

namespace {

// Keeps line when it names a track data file.
void KeepTrackFile(std::string_view line, std::vector<TrackFile>& track_files) {
  Text path(line);
  for (char& c : path) c = UpperCaseAscii(c);
  if (IsTrackDataPath(path)) track_files.push_back(TrackFile{std::move(path), Text(line)});
}

// A path listed more than once without regard to case (twins on a system
// that tells case apart) is opened by its upper-cased spelling, so that
// every twin's line is the file the tool sees by that path. Any other is
// opened as the listing spelt it: then it is the only file of that path,
// and the one the upper-cased path leads to, found at once by its exact
// spelling.
void OpenTwinsAsTheToolSeesThem(std::vector<TrackFile>& track_files) {
  std::vector<std::string_view> paths;
  paths.reserve(track_files.size());
  for (const TrackFile& t : track_files) paths.push_back(t.path);
  std::sort(paths.begin(), paths.end());
  std::vector<std::string_view> twins;
  for (std::size_t i = 1; i < paths.size(); ++i)
    if (paths[i] == paths[i - 1] && (twins.empty() || twins.back() != paths[i]))
      twins.push_back(paths[i]);
  for (TrackFile& t : track_files)
    if (std::binary_search(twins.begin(), twins.end(), std::string_view(t.path)))
      t.spelled = t.path;
}

}  // namespace

std::vector<TrackFile> ReadTrackFiles(Files& files, FileNumber listing) {
  // Every accepted path, however many tracks are installed. Only the lines
  // that name a TRACKS folder are looked at: few, in a big tree.
  std::vector<TrackFile> track_files;
  files.ReadLinesContaining(listing, kFolderMark,
                            [&](std::string_view line) { KeepTrackFile(line, track_files); });
  OpenTwinsAsTheToolSeesThem(track_files);
  return track_files;
}

bool ReadTrackTitle(Files& files, const Text& path, Text& title) {
  FileNumber track = files.LowestFreeNumber();
  Text line;
  bool found = false;
  // Not an entry point, yet a catch: a listed file that cannot be opened or
  // read (a name the interpreter spelt in another code page, a folder
  // listed by its name, a refusal) costs its own line, not every race on
  // every other track. No memory and an interruption are no failure of a
  // file and still end the run.
  try {
    files.OpenFile(path, track, FileMode::ForReading);
    // A line too long for a text (a pack's notes with LF line ends, a
    // binary file) holds no title: the search goes on with the next line.
    while (!found && !files.AtEndOfFile(track))
      found = files.ReadLineOrPassOver(track, line) && Contains(line, kTitleMark);
  } catch (const Failure&) {
    found = false;
  }
  files.CloseFile(track);
  if (found) title = TrackTitle(line);
  return found;
}

void TrackFileList::Offer(std::string_view line) {
  upper_.assign(line);
  for (char& c : upper_) c = UpperCaseAscii(c);
  if (!IsTrackDataPath(upper_)) return;
  at_.push_back(static_cast<std::uint32_t>(block_.size()));
  block_.append(line);
  block_ += '\0';
}

std::string_view TrackFileList::Listed(std::size_t i) const {
  const std::size_t end = i + 1 < at_.size() ? at_[i + 1] - 1 : block_.size() - 1;
  return std::string_view(block_).substr(at_[i], end - at_[i]);
}

// As OpenTwinsAsTheToolSeesThem: a path listed more than once without
// regard to case is opened by its upper-cased spelling.
void TrackFileList::Finish() {
  std::vector<std::uint32_t> order(at_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  auto compare = [&](std::uint32_t a, std::uint32_t b) {
    return CompareIgnoringCase(Listed(a), Listed(b));
  };
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
  twin_.assign(at_.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (compare(order[i - 1], order[i]) == 0) twin_[order[i - 1]] = twin_[order[i]] = true;
  }
}

TrackFile TrackFileList::operator[](std::size_t i) const {
  TrackFile t{Text(Listed(i)), Text(Listed(i))};
  for (char& c : t.path) c = UpperCaseAscii(c);
  if (twin_[i]) t.spelled = t.path;
  return t;
}

TrackFileList ListTrackFiles(FileSystem& fs, Site where) {
  TrackFileList track_files;
  ListMatchingFiles(
      fs, kListPattern, [&](const Text& line) { track_files.Offer(line); }, where);
  track_files.Finish();
  return track_files;
}

Text CatalogueLine(const TrackFile& track, const Text& title) {
  Text line = track.path;
  line += '=';
  line += title;
  return line;
}

void ForEachCatalogueLine(Files& files, FileSystem& fs,
                          const std::function<bool(const Text&)>& take, Site where) {
  const TrackFileList track_files = ListTrackFiles(fs, where);
  for (std::size_t i = 0; i < track_files.size(); ++i) {
    TrackFile track = track_files[i];
    Text title;
    if (ReadTrackTitle(files, track.spelled, title) && !take(CatalogueLine(track, title))) return;
  }
}

std::vector<Text> CatalogueLines(Files& files, FileSystem& fs, Site where) {
  std::vector<Text> lines;
  ForEachCatalogueLine(
      files, fs,
      [&](const Text& line) {
        lines.push_back(line);
        return true;
      },
      where);
  return lines;
}

}  // namespace zh
