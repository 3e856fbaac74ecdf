#ifndef SRC_PLATFORM_PLATFORM_H_
#define SRC_PLATFORM_PLATFORM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The narrow seam to the operating system. It does only what the system
// does; every rule of names, files, the screen and errors lives above it.
// Names handed to it are full DOS names, "C:\DIR\FILE", with the letter case
// in which the program spelt them. On POSIX the drive is a virtual C: whose
// root is the start directory; on Windows the names are the real ones.

namespace zh {

// What the system said, before any operation picks its error number.
enum class OsResult {
  Ok,
  NotFound,          // the file itself does not exist
  PathNotFound,      // a directory on the way does not exist
  AccessDenied,      // refused: a read-only file, a directory, no permission
  SharingViolation,  // held or locked by another program
  WriteProtected,    // the file system is mounted read-only
  DiskFull,          // no space left
  DirectoryFull,     // no room for a new entry
  NoHandles,         // no file handle left
  NoMemory,
  NoDrive,   // a drive letter other than the virtual C:
  NotAFile,  // a FIFO, a device or a socket where an ordinary file must be
  IoError,
  Interrupted,  // a wait given up for an interruption of the run
  ReaderGone,   // the reading end of a pipe is closed
  Linked,       // the file has other names: a symbolic link, or hard links
  Other,
};

// Write, ReadWrite and ReadBeneath open only an ordinary file, and only
// beneath the root: a symbolic link that leads out of it is refused. Read
// opens whatever the name finds, wherever a link leads. ReadBeneath is for
// a file the tool writes itself and reads back. A directory opened to Read
// may be refused at the open or only at its first read.
enum class Access { Read, Write, ReadWrite, ReadBeneath };

using Handle = int;

enum class EntryKind : std::uint8_t { File, Directory, Other };

struct DirEntry {
  std::string name;                   // as spelt on disk
  EntryKind kind = EntryKind::Other;  // of what a symbolic link leads to
  bool link = false;                  // the entry is a symbolic link
};

// Takes a directory's entries one at a time as the system reads them; a
// name lasts only for the call, which must not call the file system.
class EntryReceiver {
 public:
  virtual ~EntryReceiver() = default;
  virtual void Take(std::string_view name, EntryKind kind, bool link) = 0;
};

// Reads folders below one directory on threads beside the run's, for a
// walk that reads ahead of itself. Read may be called from any number of
// threads at once; the reader keeps its directory open while it lasts.
class DirectoryReader {
 public:
  // An entry as Read hands it: EntryReceiver's, and for a subdirectory the
  // system lists as one, the inode it is listed with (0 else).
  class Receiver {
   public:
    virtual ~Receiver() = default;
    virtual void Take(std::string_view name, EntryKind kind, bool link, std::uint64_t inode) = 0;
  };
  virtual ~DirectoryReader() = default;
  // How many threads may read at once: at most the processors the process
  // may run on and at most limit, fewer when descriptors or memory are few; 0
  // when reading beside the run would not pay.
  virtual std::size_t Threads(std::size_t limit) = 0;
  // Starts body, which must not throw, on a thread that takes none of the
  // run's signals; they stay with the run's own thread, which honours them.
  // False, with nothing started, when the system gives no thread. The
  // reader owns its threads: they are joined by Join, or when it goes.
  virtual bool Start(std::function<void()> body) = 0;
  // Waits until every thread started has ended.
  virtual void Join() = 0;
  // Opens the folder at path (names as spelt on disk, joined by "/", below
  // the reader's directory) as OpenSubdirectory opens one, hands its entries
  // to receiver as ReadEntries does and gives its identity as
  // DirectoryIdentity would, then closes it. listed_inode and device are
  // what the folder above lists it with and lies on, when known (0 else);
  // they spare a call.
  virtual OsResult Read(const std::string& path, std::uint64_t listed_inode,
                        std::uint64_t listed_device, Receiver& receiver, std::uint64_t& device,
                        std::uint64_t& inode) = 0;
};

// The calls a walk of directories makes: open them, read their entries,
// tell them apart, close them. The tree listing takes only these; every
// FileSystem is one.
class DirectoryTree {
 public:
  virtual ~DirectoryTree() = default;
  // The current drive and directory as a full name ending in "\", which
  // names are completed against: "C:\" on the virtual drive, the real one
  // ("D:\GAMES\SIM\") on Windows.
  virtual std::string CurrentDirectory() = 0;

  // Directories, for searches and the listing. OpenDirectory takes a full
  // name; OpenSubdirectory a name in an open directory as spelt on disk.
  virtual OsResult OpenDirectory(const std::string& name, Handle& dir) = 0;
  virtual OsResult OpenSubdirectory(Handle parent, const std::string& entry, Handle& dir) = 0;
  // Every entry but "." and "..", and none the system hides, symbolic links
  // followed for the kind, handed to receiver in the order the system gives
  // them; nothing is kept of an entry the receiver does not keep.
  virtual OsResult ReadEntries(Handle dir, EntryReceiver& receiver) = 0;
  // The same entries, kept.
  OsResult ReadDirectory(Handle dir, std::vector<DirEntry>& entries) {
    struct Keep final : EntryReceiver {
      explicit Keep(std::vector<DirEntry>& kept) : kept(kept) {}
      void Take(std::string_view name, EntryKind kind, bool link) override {
        kept.push_back(DirEntry{std::string(name), kind, link});
      }
      std::vector<DirEntry>& kept;
    } keep(entries);
    return ReadEntries(dir, keep);
  }
  // The device and inode of an open directory, which tell one directory
  // reached by two roads. AccessDenied when the directory can be read but
  // not entered (no search permission), so that nothing in it could be
  // opened.
  virtual OsResult DirectoryIdentity(Handle dir, std::uint64_t& device, std::uint64_t& inode) = 0;
  virtual void CloseDirectory(Handle dir) = 0;
  // The absolute path of an open directory with every link resolved.
  virtual OsResult RealPath(Handle dir, std::string& path) = 0;
  // The longest path below the drive's root, in bytes ("DIR/FILE", without
  // "C:\"), that the system can still open by its name. The real path of a
  // directory has "/" between its names on every system.
  virtual std::size_t LongestPath() = 0;
  // A reader of the folders below the open directory dir for other
  // threads; none where the system has no such reader.
  virtual std::unique_ptr<DirectoryReader> ReaderBelow(Handle dir) {
    (void)dir;
    return nullptr;
  }
};

// Files, names and the drive's lock, beside the directories.
class FileSystem : public DirectoryTree {
 public:
  // Opens an existing file; NotFound when it does not exist, NotAFile for an
  // entry that is not an ordinary file where access wants one.
  virtual OsResult Open(const std::string& name, Access access, Handle& handle) = 0;
  // The entry that name finds, as Open finds it but a symbolic link at its
  // end not followed: its name as spelt on disk, the kind of what it leads
  // to, whether it is a link. NotFound and PathNotFound as Open answers them.
  virtual OsResult Lookup(const std::string& name, DirEntry& entry) = 0;
  // Whether the start directory held an entry of that name (without regard
  // to case) when this file system last read its entries to resolve a
  // name, told without a call of the system. False when it has not read
  // them; held is then left as it is.
  virtual bool HeldAtLastRead(const std::string&, bool&) { return false; }
  // Creates an empty ordinary file when none matches the name; an existing
  // one is left as it is. A new file is named in upper case.
  virtual OsResult Create(const std::string& name) = 0;
  // Reads count bytes from position; fewer only where the data ends. A read
  // the system gives short (a network or FUSE file system, a signal) is
  // followed by the next.
  virtual OsResult Read(Handle handle, std::int64_t position, char* buffer, std::size_t count,
                        std::size_t& got) = 0;
  // What one read of the system gives: up to count bytes from position, at
  // least one unless the data ends there, so fewer tell nothing of the end.
  // The text files read their blocks this way: a small file whose wanted
  // line ends in its first block costs no read that finds the end.
  virtual OsResult ReadSome(Handle handle, std::int64_t position, char* buffer,
                            std::size_t count, std::size_t& got) {
    return Read(handle, position, buffer, count, got);
  }
  // A file opened to Read, from its start: at most most bytes into data,
  // and its length, as Length and then Read give them (nothing of a file
  // that is not an ordinary one). Where the system tells that a read that
  // comes short is the end (an ordinary file opened by the names its folder
  // was read with, on a local file system whose reads of a file come short
  // only at its end), a file shorter than first bytes takes one read and
  // no look at its length.
  virtual OsResult ReadWhole(Handle handle, std::size_t first, std::size_t most, std::string& data,
                             std::int64_t& length) {
    (void)first;
    OsResult r = Length(handle, length);
    if (r != OsResult::Ok) return r;
    data.resize(static_cast<std::size_t>(std::min<std::int64_t>(length, most)));
    std::size_t got = 0;
    r = Read(handle, 0, data.data(), data.size(), got);
    data.resize(got);
    return r;
  }
  // Told by a reader each time it takes the drive's shared hold (held) and
  // lets it go: no run changes a folder while it is held, so a folder whose
  // kept names were found to hold, once in a hold, needs no look again
  // until it is let go, and its files are opened by those names. A file
  // system that keeps no names ignores it.
  virtual void HeldShared(bool held) { (void)held; }
  virtual OsResult Write(Handle handle, std::int64_t position, const char* data, std::size_t count,
                         std::size_t& written) = 0;
  virtual OsResult SetLength(Handle handle, std::int64_t length) = 0;
  virtual OsResult Length(Handle handle, std::int64_t& length) = 0;
  // When the file's data was last changed, in seconds since 1970 (UTC).
  // A file system that cannot tell answers Other.
  virtual OsResult ModifiedTime(Handle, std::int64_t& seconds) {
    seconds = 0;
    return OsResult::Other;
  }
  // What was written to the file reaches the disk before the call returns.
  virtual OsResult Flush(Handle handle) = 0;
  // The same for a directory's entries, after a file was created in it.
  virtual OsResult FlushDirectory(const std::string& name) = 0;
  virtual void Close(Handle handle) = 0;
  virtual OsResult Remove(const std::string& name) = 0;
  // Gives the existing file name data as its whole content, in a step that
  // neither a kill nor a power cut can split: at every instant the name
  // holds the old content or the new, whole. The data goes to a new file
  // aside (a name in the same folder; whatever has that name goes first),
  // reaches the disk, and takes the old file's place and permissions; the
  // folder reaches the disk before the call returns. handle, open on name,
  // is then open on the new file. replaced is set once the new file holds
  // the name, a failure after it included. Linked, with nothing changed,
  // when name is a symbolic link or has other names (hard links), which a
  // new file in its place would part from it; AccessDenied when the file
  // is read-only. A failure leaves nothing aside.
  virtual OsResult Rewrite(const std::string& name, const std::string& aside, Handle handle,
                           const char* data, std::size_t count, bool& replaced) = 0;

  // Makes the run exclusive on the drive: waits up to the given seconds for
  // another run to let go, then answers SharingViolation.
  virtual OsResult LockDrive(int seconds) = 0;
  virtual void UnlockDrive() = 0;
};

// Owns an open file (OwnedFile) or directory (OwnedDirectory) of a file
// system and closes it when it goes, on every road out of a scope: a
// walk stopped part way or a failure raised leaves nothing open. Empty when
// default-made, moved from or closed.
template <typename Owner, void (Owner::*kClose)(Handle)>
class Owned {
 public:
  Owned() = default;
  Owned(Owner& fs, Handle handle) : fs_(&fs), handle_(handle) {}
  Owned(Owned&& other) noexcept : fs_(other.fs_), handle_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Close();
      fs_ = other.fs_;
      handle_ = other.Release();
    }
    return *this;
  }
  ~Owned() { Close(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ >= 0; }
  void Close() {
    if (handle_ >= 0) (fs_->*kClose)(Release());
  }

 private:
  Handle Release() {
    Handle h = handle_;
    handle_ = -1;
    return h;
  }

  Owner* fs_ = nullptr;
  Handle handle_ = -1;
};

using OwnedFile = Owned<FileSystem, &FileSystem::Close>;
using OwnedDirectory = Owned<DirectoryTree, &DirectoryTree::CloseDirectory>;

class Interpreter {
 public:
  virtual ~Interpreter() = default;
  // The environment as raw "NAME=value" entries, in order.
  virtual std::vector<std::string> Environment() = 0;
  // Starts program with the arguments, inheriting environment, directory and
  // standard handles, and waits for it; its exit status is not reported.
  // An interruption of the run is passed on to it.
  virtual OsResult Run(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Whether program is the system's own interpreter, whose listing names
  // files as the system holds them (Windows' cmd: long names in the
  // console's code page), not as a DOS program sees them.
  virtual bool IsSystemInterpreter(const std::string& program) {
    (void)program;
    return false;
  }
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Whether the standard handles are an interactive console, decided once.
  virtual bool StdinIsConsole() = 0;
  virtual bool StdoutIsConsole() = 0;
  // Raw bytes to standard output, all of them unless a write fails; what
  // failed is told, for the callers that report it.
  virtual OsResult WriteStdout(const std::string& bytes) = 0;
  // The console's size in cells, 80 by 25 when it cannot be told.
  virtual void Size(int& columns, int& rows) = 0;
  // Whether the console shows UTF-8.
  virtual bool Utf8() = 0;
  // Discards typed-ahead keys, then waits for one key, not echoed. An
  // interruption of the run ends the wait.
  virtual void WaitForKey() = 0;
  // Whether the console takes control sequences (colours, positions); a
  // dumb one gets plain lines.
  virtual bool ControlSequences() = 0;
  // Restores the console and ends the process by the signal, as if the
  // signal had not been held back; does not return.
  virtual void EndBySignal(int signal) = 0;
};

// How a run that a watch started ended: its error number (0 for a normal
// end), whether it had written to a table before a failure ended it,
// whether it found no table for the race's track (and so entered nothing),
// and the results it read, by their length and hash (length -1: it read
// none, or they changed while it read them).
struct RunOutcome {
  int error_number = -1;
  bool table_changed = false;
  bool no_table = false;
  std::int64_t results_length = -1;
  std::uint64_t results_hash = 0;
  // The race logged is the driver's best lap on its track so far.
  bool personal_best = false;
};

// Gone: the watched directory was removed. Tables: a table in one of the
// folders of WatchTables was written.
enum class WatchEvent { Timeout, Written, Key, Stop, Gone, Tables };

// What the read-only view and the watch need besides a run's services.
class Observer {
 public:
  virtual ~Observer() = default;
  // Holds the start directory shared, as readers do, while a run holds it
  // alone: waits up to the given seconds for a run to let go, then answers
  // SharingViolation.
  virtual OsResult LockShared(int seconds) = 0;
  virtual void Unlock() = 0;

  // Claims the start directory for one watch: false when another watch
  // holds it. The claim ends with the process.
  virtual bool ClaimWatch() = 0;
  // Starts noticing entries of the start directory written anew (created,
  // written, renamed into it), the directory's removal, keys typed and
  // signals to stop. Keys are read (standard input unechoed, one key at a
  // time) only while the process is in the terminal's foreground: in the
  // background the terminal is left alone. False when entries cannot be
  // noticed: Wait then times out, and tells a removed directory at each
  // time-out.
  virtual bool StartWatching() = 0;
  // Ends it, leaving the terminal as it was.
  virtual void StopWatching() = 0;
  // Once watching, also notices score tables (".hsc" files, in any letter
  // case) written, created, renamed or removed in these folders (absolute
  // paths, as RealPath gives them), in the place of the folders given
  // before. False when some cannot be noticed: the caller looks at them
  // itself.
  virtual bool WatchTables(const std::vector<std::string>& folders) = 0;
  // Waits up to timeout_ms (-1: without limit) for an entry of one of these
  // names (in any letter case) written anew, a key (set in key), a signal to
  // stop, the directory's removal or a table written. A file opened to
  // write and closed unchanged is not written.
  virtual WatchEvent Wait(const std::vector<std::string>& names, int timeout_ms, char& key) = 0;
  // Whether the process may show things on the terminal: it is in its
  // foreground, or there is no terminal.
  virtual bool InForeground() = 0;
  // Runs this program again, without arguments, in the current directory,
  // standard input from the null device, the other standard handles
  // inherited (on the null device too when quiet), and waits for it to end.
  // outcome is what the run reported through the channel it is given;
  // its error number is -1 when it reported none (it crashed or was stopped
  // by a signal). False when it could not be started.
  virtual bool RunAgain(bool quiet, RunOutcome& outcome) = 0;
};

// Holds the start directory shared once Take succeeded, and lets go when
// released or gone, on every road out of a scope.
class SharedHold {
 public:
  explicit SharedHold(Observer& observer) : observer_(observer) {}
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  ~SharedHold() { Release(); }

  // As LockShared; held only when it answers Ok.
  OsResult Take(int seconds) {
    Release();
    OsResult r = observer_.LockShared(seconds);
    held_ = r == OsResult::Ok;
    return r;
  }
  void Release() {
    if (held_) observer_.Unlock();
    held_ = false;
  }

 private:
  Observer& observer_;
  bool held_ = false;
};

// Notices the start directory from its making (StartWatching) until it is
// stopped or gone (StopWatching), so the terminal is given back on every
// road out of a scope.
class Watching {
 public:
  explicit Watching(Observer& observer)
      : observer_(&observer), noticed_(observer.StartWatching()) {}
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching() { Stop(); }

  // Whether entries are noticed (StartWatching's answer).
  bool noticed() const { return noticed_; }
  // Ends it now, before a last line is written to the restored terminal.
  void Stop() {
    if (observer_) observer_->StopWatching();
    observer_ = nullptr;
  }

 private:
  Observer* observer_;
  bool noticed_;
};

// The outcome channel of a run that a watch started, named in its
// environment. TakeOutcomeChannel takes it, removing the name from the
// environment and keeping the channel from the programs the run starts;
// ReportOutcome writes the run's outcome there (as OutcomeText writes it)
// and closes it. Without a valid channel both do nothing; TakeOutcomeChannel
// tells whether it took one.
bool TakeOutcomeChannel();
void ReportOutcome(const RunOutcome& outcome);

// The system's implementations, one per system, chosen when the tool is
// built.

// Prepares the process before anything is opened: a closed standard handle
// is opened on the null device, so no file of the run takes its number;
// Ctrl-C, a hang-up and a termination request become interruptions of the
// run (see base/interruption.h), unless they were ignored when the
// process started. program is argv[0], so the tool can start itself again.
void StartProcess(const char* program);

// The arguments that follow the program's name, in UTF-8, as a terminal's
// bytes come on POSIX: argv as it is there; on Windows the command line
// the system keeps in UTF-16, since argv holds it in the ANSI code page.
std::vector<std::string> CommandArguments(int argc, char** argv);

// The companion modes' lines, as bytes, to standard output or standard
// error, all of them unless a write fails: ReaderGone when the reading end
// of a pipe is closed, otherwise what failed, and in reason the system's
// own words for it. Standard error takes a line feed as the system's C
// runtime writes one to it (CR LF on Windows).
OsResult WriteStandardOutput(const std::string& bytes, std::string& reason);
OsResult WriteStandardError(const std::string& bytes);

// Raises the process's limit on open descriptors to wanted where it is
// lower, as far as the system lets it (on POSIX the soft limit, up to the
// hard one); gives the limit then in force, or wanted when there is none
// as low (Windows).
std::size_t RaiseDescriptorLimit(std::size_t wanted);

// Starts body, which must not throw, on a thread of its own that takes
// none of the process's signals (they stay with the threads that handle
// them), and lets it go: body ends by itself. False, nothing started, when
// the system gives no thread.
bool StartDetachedThread(std::function<void()> body);

// Makes utf8_path the process's current directory; when it cannot be
// entered, what failed, and in reason the system's own words for it.
OsResult ChangeDirectory(const std::string& utf8_path, std::string& reason);

// The file system of a drive whose root is root_directory, where the run's
// current directory is the root.
std::unique_ptr<FileSystem> NewFileSystem(const std::string& root_directory);
std::unique_ptr<Interpreter> NewInterpreter();
std::unique_ptr<Terminal> NewTerminal();
// The observer of the current directory, for the companion modes.
std::unique_ptr<Observer> NewObserver();

}  // namespace zh

#endif  // SRC_PLATFORM_PLATFORM_H_
