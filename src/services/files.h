#ifndef SRC_SERVICES_FILES_H_
#define SRC_SERVICES_FILES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "services/dos_name.h"
#include "services/text.h"

namespace zh {

// Names an open file, 1 to 255.
using FileNumber = int;

enum class FileMode { ForReading, ForWriting, ForRecords };

// The program's open files: numbers, the three modes, text read in blocks
// and the DOS rules of text lines. Every operation either succeeds or raises
// its error number; none hands a failure back.
class Files {
 public:
  explicit Files(FileSystem& fs) : fs_(fs) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // The lowest number that no open file holds.
  FileNumber LowestFreeNumber() const;

  // Opens name on number. ForWriting and ForRecords create a missing file;
  // ForWriting empties the file at its first write-out; ForRecords falls back
  // to write-only, then read-only access when read and write is refused.
  void OpenFile(const Text& name, FileNumber number, FileMode mode, int record_length = 128,
                Site where = Site::Here());
  // Opens ForReading a file that the tool writes itself and reads back (the
  // listing): only an ordinary file beneath the root. A link in its place
  // that leads out of the root, a FIFO, a device or a socket raises 75.
  void OpenOwnFileForReading(const Text& name, FileNumber number, Site where = Site::Here());

  // The next line of a file open ForReading, without its line end. Raises 62
  // when no data is left, 5 for a line longer than the longest text.
  Text ReadLine(FileNumber number, Site where = Site::Here());
  // The same into line, whose storage is reused from line to line.
  void ReadLine(FileNumber number, Text& line, Site where = Site::Here());

  // As ReadLine, but a line longer than the longest text is read to its end
  // and dropped instead of raising 5: false then, with line empty.
  bool ReadLineOrPassOver(FileNumber number, Text& line, Site where = Site::Here());

  // Reads every line left in a file open ForReading, by the rules of
  // ReadLine, and hands take each that holds mark, its ASCII letters of
  // either case (mark is upper-case, two bytes or more, no CR, LF, NUL or
  // 1Ah). The text handed is valid only during the call. Raises what
  // ReadLine raises, at the line it raises at.
  using LineTaker = std::function<void(std::string_view line)>;
  void ReadLinesContaining(FileNumber number, std::string_view mark, const LineTaker& take,
                           Site where = Site::Here());

  // True when a file open ForReading has no data left; consumes nothing.
  bool AtEndOfFile(FileNumber number, Site where = Site::Here());

  // The current length in bytes of a file open ForRecords.
  std::int32_t FileLength(FileNumber number, Site where = Site::Here());

  // Bytes to a file open ForWriting, as they are; WriteLine adds CR LF.
  void WriteText(FileNumber number, const Text& text, Site where = Site::Here());
  void WriteLine(FileNumber number, const Text& text, Site where = Site::Here());

  // Writes out what waits and closes; a number not open is no failure.
  void CloseFile(FileNumber number, Site where = Site::Here());
  void CloseAllFiles(Site where = Site::Here());
  // As CloseAllFiles, for the end of a failed run: what cannot be written
  // out is dropped and nothing is raised.
  void CloseAllFilesQuietly();

  // A file the run makes for itself and deletes again (the listing): from
  // now until ForgetScratch, RemoveScratchQuietly removes it, so that no end
  // of the run leaves it behind. A symbolic link left in its place is
  // removed at once, so the file is made afresh, never written through a
  // link that may lead to a track file or out of the directory.
  void MarkScratch(const Text& name, Site where = Site::Here());
  void ForgetScratch() { scratch_.clear(); }
  void RemoveScratchQuietly();

  // Deletes every ordinary file that matches a name with "*" or "?", or the
  // one that a name without them opens. Raises 53 for none, 76 for a missing
  // directory, 75 for a read-only file, 55 for an open one.
  void DeleteFile(const Text& name, Site where = Site::Here());

  // Record n (from 1) of a file open ForRecords. Reading past the end gives
  // zero bytes; a write reaches the file at once. A short write closes the
  // file and raises 61.
  Text ReadRecord(FileNumber number, int n, Site where = Site::Here());
  void WriteRecord(FileNumber number, int n, const Text& bytes, Site where = Site::Here());
  // Reads a file open ForRecords whole, up to most bytes, and keeps it, so
  // that neither FileLength nor ReadRecord of what was read asks the file
  // anything more: a file of less than a block in one read where the system
  // tells its end by it (FileSystem::ReadWhole), else its length and a read.
  void ReadRecordsWhole(FileNumber number, std::size_t most, Site where = Site::Here());

  // Cuts a file open ForRecords back to length bytes.
  void SetFileLength(FileNumber number, std::int64_t length, Site where = Site::Here());

  // Gives a file open ForRecords bytes as its whole content, in one step
  // that neither a kill nor a power cut can split (FileSystem::Rewrite,
  // aside under its name with the last letter '$'); it stays open as the
  // new file. False, with the file unchanged and open as before, when it
  // has other names (a link) that a new file would part it from: it is for
  // the caller to write it in place. A refusal or a failure raises what a
  // write raises.
  bool ReplaceRecords(FileNumber number, const Text& bytes, Site where = Site::Here());

  // What was written to the file reaches the disk, and so does its name
  // when this run created it.
  void FlushFile(FileNumber number, Site where = Site::Here());

  // Opens an existing file for records with read access alone: nothing is
  // created or written. False when there is no such file.
  bool OpenRecordsToRead(const Text& name, FileNumber number, int record_length,
                         Site where = Site::Here());

  bool IsOpen(FileNumber number) const { return open_.count(number) > 0; }

  // Whether any record was written this run (a table changed, wholly or in
  // part).
  bool RecordsWritten() const { return records_written_; }

  // Holds the drive for this run alone, waiting up to 30 seconds for a run
  // that holds it; raises 70 after that, before anything is touched.
  void LockDrive(Site where = Site::Here());
  void UnlockDrive() { fs_.UnlockDrive(); }

 private:
  // A text file is read, and text is written out, in blocks of this size;
  // the block is the only memory a text file takes, whatever its size.
  static constexpr std::size_t kBlock = 64 * 1024;
  // Records are read this many bytes at a time: a table of ten in one read.
  static constexpr std::size_t kRecordBlock = 4096;

  struct Entry {
    FileMode mode = FileMode::ForReading;
    FullName name;
    OwnedFile file;  // closed when the entry goes
    int record_length = 128;
    bool created = false;  // by this opening
    bool writable = true;  // ForRecords: not fallen back to read-only access
    // ForReading
    std::unique_ptr<char[]> buffer;  // taken at the first read
    std::size_t count = 0, position = 0;
    std::int64_t file_position = 0;
    bool data_left = true;
    bool skip_lf = false;     // an LF next belongs to the last line's end
    // ForRecords: the records read last, from records_at on (-1: none),
    // and the file's length once asked (-1: not yet). The run's own writes
    // keep both true; the drive's lock keeps other runs' writes out.
    Text records;
    std::int64_t records_at = -1;
    std::int64_t length = -1;
    // ForWriting
    Text waiting;
    // What the file held before it was opened goes: the bytes are written
    // over it and what is left beyond them is cut off once all is written
    // (at the close or a flush). Its length then; -1 when not known.
    bool to_empty = true;
    std::int64_t length_before = -1;
    std::int64_t write_position = 0;
  };

  void Open(const Text& name, FileNumber number, FileMode mode, Access access, int record_length,
            Site where);
  // Writes out what waits, then cuts off what the file held beyond it.
  OsResult WriteAll(Entry& f);
  FullName NameToOpen(const Text& name, FileNumber number, Site where);
  void Keep(FileNumber number, FileMode mode, const FullName& full, OwnedFile file,
            int record_length, bool created);

  Entry& Get(FileNumber number, Site where);
  bool PeekByte(Entry& f, char& c, Site where);
  bool ReadLineInto(FileNumber number, Text& line, bool pass_long, Site where);
  OsResult WriteOut(Entry& f, std::size_t count);
  void Append(Entry& f, const Text& bytes, Site where);
  void DeleteOne(const FullName& full, Site where);
  void Remove(const Text& spelled, Site where);

  FileSystem& fs_;
  std::map<FileNumber, Entry> open_;
  std::unique_ptr<char[]> spare_block_;  // a closed file's, for the next to read
  Text scratch_;
  bool records_written_ = false;
};

}  // namespace zh

#endif  // SRC_SERVICES_FILES_H_
