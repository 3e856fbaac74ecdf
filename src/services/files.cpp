#include "services/files.h"

#include "base/interruption.h"
#include "services/files_internal.h"

// The program's open files: numbers, opening, closing, flushing, the
// drive's lock. Text lines are in files_text.cpp, records in
// files_records.cpp, deletion and the scratch file in files_deletion.cpp.

namespace zh {

namespace {

Access AccessFor(FileMode mode) {
  switch (mode) {
    case FileMode::ForReading:
      return Access::Read;
    case FileMode::ForWriting:
      return Access::Write;
    case FileMode::ForRecords:
      return Access::ReadWrite;
  }
  return Access::Read;
}

bool Refused(OsResult r) {
  return r == OsResult::AccessDenied || r == OsResult::SharingViolation ||
         r == OsResult::WriteProtected;
}

}  // namespace

FileNumber Files::LowestFreeNumber() const {
  FileNumber n = 1;
  while (open_.count(n) > 0) ++n;
  return n;
}

Files::Entry& Files::Get(FileNumber number, Site where) {
  auto it = open_.find(number);
  if (it == open_.end()) Raise(kBadFileNameOrNumber, where);
  return it->second;
}

void Files::OpenFile(const Text& name, FileNumber number, FileMode mode, int record_length,
                     Site where) {
  Open(name, number, mode, AccessFor(mode), record_length, where);
}

void Files::OpenOwnFileForReading(const Text& name, FileNumber number, Site where) {
  Open(name, number, FileMode::ForReading, Access::ReadBeneath, 128, where);
}

// The checks of every opening: the name, the number, a number in use; the
// full name that the name means.
FullName Files::NameToOpen(const Text& name, FileNumber number, Site where) {
  if (ErrorNumber e = CheckName(name, false)) Raise(e, where);
  if (number < 1 || number > 255) Raise(kBadFileNameOrNumber, where);
  if (open_.count(number) > 0) Raise(kFileAlreadyOpen, where);
  return CompleteName(name, fs_.CurrentDirectory());
}

void Files::Keep(FileNumber number, FileMode mode, const FullName& full, OwnedFile file,
                 int record_length, bool created) {
  Entry& f = open_[number];
  f.mode = mode;
  f.name = full;
  f.file = std::move(file);
  f.record_length = record_length;
  f.created = created;
}

void Files::Open(const Text& name, FileNumber number, FileMode mode, Access access,
                 int record_length, Site where) {
  FullName full = NameToOpen(name, number, where);
  if (mode == FileMode::ForWriting) {
    for (const auto& [n, f] : open_) {
      if (SameName(f.name.spelled, full.spelled)) Raise(kFileAlreadyOpen, where);
    }
  }

  Handle handle = -1;
  bool created = false;
  OsResult r = fs_.Open(full.spelled, access, handle);
  if (r == OsResult::NotFound) {
    if (mode == FileMode::ForReading) Raise(kFileNotFound, where);
    OsResult c = fs_.Create(full.spelled);
    if (c != OsResult::Ok) Raise(CreateError(c, mode), where);
    created = true;
    r = fs_.Open(full.spelled, access, handle);
  }
  bool writable = true;
  if (mode == FileMode::ForRecords && Refused(r)) {
    r = fs_.Open(full.spelled, Access::Write, handle);
    if (Refused(r)) {
      r = fs_.Open(full.spelled, Access::Read, handle);
      writable = false;
      // A directory is refused in every mode, as DOS and Windows refuse
      // it, also where the system opens one to read: the failure is the
      // open's, not that of whatever first touches the file.
      DirEntry entry;
      if (r == OsResult::Ok && fs_.Lookup(full.spelled, entry) == OsResult::Ok &&
          entry.kind == EntryKind::Directory) {
        fs_.Close(handle);
        r = OsResult::AccessDenied;
      }
    }
  }
  if (r != OsResult::Ok) Raise(OpenError(r, mode), where);
  Keep(number, mode, full, OwnedFile(fs_, handle), record_length, created);
  open_[number].writable = writable;
  // A file made by this opening is empty. Another is written over and cut
  // to what was written only at the end, never to nothing first: a file cut
  // to nothing and written again is written out at its close (ext4 does),
  // 0.3 ms of a run on the example for the catalogue.
  Entry& f = open_[number];
  if (created) {
    f.to_empty = false;
  } else if (mode == FileMode::ForWriting) {
    std::int64_t length = 0;
    f.length_before = fs_.Length(f.file.get(), length) == OsResult::Ok ? length : -1;
  }
}

OsResult Files::WriteAll(Entry& f) {
  OsResult r = WriteOut(f, f.waiting.size());
  if (r != OsResult::Ok || !f.to_empty) return r;
  if (f.length_before < 0 || f.write_position < f.length_before)
    r = fs_.SetLength(f.file.get(), f.write_position);
  if (r == OsResult::Ok) f.to_empty = false;
  return r;
}

void Files::CloseFile(FileNumber number, Site where) {
  auto it = open_.find(number);
  if (it == open_.end()) return;
  Entry& f = it->second;
  OsResult r = f.mode == FileMode::ForWriting ? WriteAll(f) : OsResult::Ok;
  // The number is freed even when writing out fails, so that the end of the
  // run does not try again.
  f.file.Close();
  if (f.buffer) spare_block_ = std::move(f.buffer);
  open_.erase(it);
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

void Files::CloseAllFiles(Site where) {
  while (!open_.empty()) CloseFile(open_.begin()->first, where);
}

void Files::CloseAllFilesQuietly() {
  for (auto& [number, f] : open_) {
    if (f.mode == FileMode::ForWriting) WriteAll(f);
    f.file.Close();
  }
  open_.clear();
}

void Files::FlushFile(FileNumber number, Site where) {
  Entry& f = Get(number, where);
  OsResult r = f.mode == FileMode::ForWriting ? WriteAll(f) : OsResult::Ok;
  if (r == OsResult::Ok) r = fs_.Flush(f.file.get());
  if (r == OsResult::Ok && f.created) {
    r = fs_.FlushDirectory(FolderOf(f.name.spelled));
    if (r == OsResult::Ok) f.created = false;
  }
  if (r != OsResult::Ok) Raise(TransferError(r), where);
}

void Files::LockDrive(Site where) {
  OsResult r = fs_.LockDrive(30);
  if (r == OsResult::Interrupted) HonourInterruption();
  if (r != OsResult::Ok) Raise(kPermissionDenied, where);
}

bool Files::OpenRecordsToRead(const Text& name, FileNumber number, int record_length, Site where) {
  FullName full = NameToOpen(name, number, where);
  Handle handle = -1;
  OsResult r = fs_.Open(full.spelled, Access::Read, handle);
  if (r == OsResult::NotFound || r == OsResult::PathNotFound) return false;
  if (r != OsResult::Ok) Raise(OpenError(r, FileMode::ForRecords), where);
  Keep(number, FileMode::ForRecords, full, OwnedFile(fs_, handle), record_length, false);
  open_[number].writable = false;
  return true;
}

}  // namespace zh
