#include <algorithm>
#include <vector>

#include "services/files.h"
#include "services/files_internal.h"

// Deletion by name or pattern, and the scratch file a run removes.

namespace zh {

void Files::MarkScratch(const Text& name, Site where) {
  scratch_ = name;
  Text full = CompleteName(name, fs_.CurrentDirectory()).spelled;
  DirEntry entry;
  if (fs_.Lookup(full, entry) == OsResult::Ok && entry.link && fs_.Remove(full) != OsResult::Ok)
    Raise(kPathFileAccessError, where);
}

void Files::RemoveScratchQuietly() {
  if (scratch_.empty()) return;
  // Only what the run can have made: a FIFO or a device in its place stays.
  Text name = CompleteName(scratch_, fs_.CurrentDirectory()).spelled;
  DirEntry entry;
  if (fs_.Lookup(name, entry) == OsResult::Ok && !entry.link && entry.kind == EntryKind::File)
    fs_.Remove(name);
  scratch_.clear();
}

void Files::DeleteFile(const Text& name, Site where) {
  if (ErrorNumber e = CheckName(name, true)) Raise(e, where);
  FullName full = CompleteName(name, fs_.CurrentDirectory());
  std::size_t cut = full.spelled.rfind('\\');
  if (full.spelled.find_first_of("*?", cut + 1) == Text::npos) {
    DeleteOne(full, where);
    return;
  }
  Text dir = FolderOf(full.spelled);
  Text pattern = full.spelled.substr(cut + 1);

  Handle handle = -1;
  OsResult r = fs_.OpenDirectory(dir, handle);
  if (r == OsResult::PathNotFound) Raise(kPathNotFound, where);
  if (r != OsResult::Ok) Raise(kFileNotFound, where);
  std::vector<DirEntry> entries;
  {
    OwnedDirectory folder(fs_, handle);
    r = fs_.ReadDirectory(handle, entries);
  }
  if (r != OsResult::Ok) Raise(kFileNotFound, where);

  std::vector<Text> matches;
  for (const DirEntry& e : entries) {
    if (e.kind == EntryKind::File && e.name[0] != '.' && WildcardMatch(pattern, e.name))
      matches.push_back(e.name);
  }
  if (matches.empty()) Raise(kFileNotFound, where);
  std::sort(matches.begin(), matches.end());
  Text prefix = full.spelled.substr(0, cut + 1);
  for (const Text& m : matches) {
    for (const auto& [n, f] : open_) {
      if (SameName(f.name.spelled, prefix + m)) Raise(kFileAlreadyOpen, where);
    }
    Remove(prefix + m, where);
  }
}

// A name without wildcards means the one file that opening it would open,
// never its twins in another letter case, so a file the run has not read is
// not deleted with the one it has.
void Files::DeleteOne(const FullName& full, Site where) {
  DirEntry entry;
  OsResult r = fs_.Lookup(full.spelled, entry);
  if (r == OsResult::PathNotFound) Raise(kPathNotFound, where);
  if (r != OsResult::Ok || entry.kind != EntryKind::File || entry.name[0] == '.')
    Raise(kFileNotFound, where);
  for (const auto& [n, f] : open_) {
    if (SameName(f.name.spelled, full.spelled)) Raise(kFileAlreadyOpen, where);
  }
  Remove(full.spelled, where);
}

void Files::Remove(const Text& spelled, Site where) {
  OsResult d = fs_.Remove(spelled);
  if (d == OsResult::WriteProtected) Raise(kPermissionDenied, where);
  if (d == OsResult::AccessDenied || d == OsResult::SharingViolation)
    Raise(kPathFileAccessError, where);
  if (d != OsResult::Ok) Raise(kFileNotFound, where);
}

}  // namespace zh
