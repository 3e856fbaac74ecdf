#include "run/show.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cp437.h"
#include "base/entry_point.h"
#include "base/interruption.h"
#include "platform/platform.h"
#include "run/fatal_error_report.h"
#include "run/history.h"
#include "run/league_board.h"
#include "run/show_formats.h"
#include "scores/score_table.h"
#include "scores/top_ten_listing.h"
#include "services/console.h"
#include "tracks/track_catalogue_builder.h"
#include "tracks/track_lookup.h"

namespace zh {

namespace {

// As long as a run waits for another.
constexpr int kLockSeconds = 30;
constexpr Integer kShownTopCount = 10;

// The view's output is written in blocks of about this size, each once the
// shared lock is let go, so a reader that stops reading (a pager) cannot
// keep a run waiting, and the view's memory is one block and one table.
constexpr std::size_t kBlock = 64 * 1024;

// The real terminal, except that what is written is kept until Pass sends
// it on; the first refusal is kept and ends the passing.
class KeptOutput final : public Terminal {
 public:
  explicit KeptOutput(Terminal& real) : real_(real) {}
  bool StdinIsConsole() override { return real_.StdinIsConsole(); }
  bool StdoutIsConsole() override { return real_.StdoutIsConsole(); }
  OsResult WriteStdout(const std::string& bytes) override {
    kept_ += bytes;
    return OsResult::Ok;
  }
  void Size(int& columns, int& rows) override { real_.Size(columns, rows); }
  bool Utf8() override { return real_.Utf8(); }
  void WaitForKey() override {}
  bool ControlSequences() override { return real_.ControlSequences(); }
  void EndBySignal(int signal) override { real_.EndBySignal(signal); }

  std::string& kept() { return kept_; }
  void Pass() {
    if (written_ == OsResult::Ok && !kept_.empty()) written_ = real_.WriteStdout(kept_);
    kept_.clear();
  }
  // Ok, or why standard output took no more.
  OsResult written() const { return written_; }

 private:
  Terminal& real_;
  std::string kept_;
  OsResult written_ = OsResult::Ok;
};

// The file system is told of each taking and letting go: in between, no
// run changes a folder.
void LockToRead(SharedHold& hold, FileSystem& fs) {
  OsResult locked = hold.Take(kLockSeconds);
  if (locked == OsResult::Interrupted) HonourInterruption();
  if (locked != OsResult::Ok) Raise(kPermissionDenied, Site::Here());
  fs.HeldShared(true);
}

void LetGo(SharedHold& hold, FileSystem& fs) {
  fs.HeldShared(false);
  hold.Release();
}

// Tells the file system that the hold is let go on every road out, for a
// caller that lets it go itself.
class LetGoOnLeaving {
 public:
  explicit LetGoOnLeaving(FileSystem& fs) : fs_(fs) {}
  ~LetGoOnLeaving() { fs_.HeldShared(false); }
  LetGoOnLeaving(const LetGoOnLeaving&) = delete;
  LetGoOnLeaving& operator=(const LetGoOnLeaving&) = delete;

 private:
  FileSystem& fs_;
};

// The catalogue line of the track the player named: by the run's lookup,
// the name as typed in code page 437 first, then its bytes as they are.
// The lines are offered as they are made, none kept.
class TrackFinder {
 public:
  explicit TrackFinder(const std::string& track) {
    Text converted;
    if (Cp437FromUtf8(track, converted)) matches_.emplace_back(converted);
    if (matches_.empty() || converted != track) matches_.emplace_back(track);
  }
  // False once no later line can change the choice.
  bool Offer(const Text& line) {
    for (TrackMatch& match : matches_) {
      if (!match.Exact()) match.Offer(line);
    }
    return !matches_.front().Exact();
  }
  bool Found(Text& line) const {
    for (const TrackMatch& match : matches_) {
      if (match.Found()) {
        line = match.Line();
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<TrackMatch> matches_;
};

// The titles of the track files, read on a thread of their own ahead of
// the tables, which the caller reads meanwhile: the same calls, on two
// processors. The thread reads by a file system of its own, at most
// kAhead titles ahead of the one asked (none of the tool's files are track
// files, so no hold is needed for them). A file it finds no title in is
// read again by the caller, whose answer it is then, so that a thread short
// of descriptors costs no line; where no thread is had, or it fails, the
// caller reads the rest itself.
class TitlesAhead {
 public:
  explicit TitlesAhead(TrackFileList list) : state_(std::make_shared<State>()) {
    state_->list = std::move(list);
    // Only where descriptors are plenty: the thread's two are never the
    // ones the tables needed.
    if (std::thread::hardware_concurrency() == 1 ||
        RaiseDescriptorLimit(kDescriptors) < kDescriptors)
      return;
    state_->fs = NewFileSystem(".");
    Handle root;
    if (!state_->fs ||
        state_->fs->OpenDirectory(state_->fs->CurrentDirectory(), root) != OsResult::Ok)
      return;
    state_->fs->CloseDirectory(root);
    started_ = StartDetachedThread([state = state_] { Read(*state); });
  }
  // Stops the thread and waits for it, unless the view is interrupted: the
  // process then ends by the signal, and a thread held in a read (a FIFO
  // put in a track file's place) keeps its own share of what it reads.
  ~TitlesAhead() {
    if (!started_) return;
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->changed.notify_all();
    while (!state_->ended && PendingInterruption() == 0) state_->changed.wait_for(lock, kPatience);
  }
  TitlesAhead(const TitlesAhead&) = delete;
  TitlesAhead& operator=(const TitlesAhead&) = delete;

  const TrackFileList& list() const { return state_->list; }

  // ReadTrackTitle's answer for track file i, asked in order from 0.
  bool Title(std::size_t i, Files& files, Text& title) {
    if (started_ && i < own_from_) {
      State& s = *state_;
      std::unique_lock lock(s.mutex);
      while (s.titles.empty() && !s.ended) {
        s.changed.wait_for(lock, kPatience);
        HonourInterruption();  // the lock let go on the way out
      }
      if (!s.titles.empty()) {
        std::optional<Text> got = std::move(s.titles.front());
        s.titles.pop_front();
        lock.unlock();
        s.changed.notify_all();
        if (got) {
          title = std::move(*got);
          return true;
        }
        return ReadTrackTitle(files, list()[i].spelled, title);
      }
      own_from_ = i;
    }
    return ReadTrackTitle(files, list()[i].spelled, title);
  }

 private:
  static constexpr std::size_t kAhead = 64;
  static constexpr std::size_t kDescriptors = 64;
  static constexpr std::chrono::milliseconds kPatience{50};  // between looks at Ctrl-C
  struct State {
    TrackFileList list;
    std::unique_ptr<FileSystem> fs;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<Text>> titles;  // read, not yet asked; none: no title found
    bool stop = false, ended = false;
  };

  // The thread's body.
  static void Read(State& s) {
    const Caught caught = CatchAtEntry([&] {
      Files files(*s.fs);
      for (std::size_t i = 0; i < s.list.size(); ++i) {
        {
          std::unique_lock lock(s.mutex);
          s.changed.wait(lock, [&] { return s.stop || s.titles.size() < kAhead; });
          if (s.stop) return;
        }
        Text title;
        std::optional<Text> got;
        if (ReadTrackTitle(files, s.list[i].spelled, title)) got = std::move(title);
        std::lock_guard lock(s.mutex);
        s.titles.push_back(std::move(got));
        s.changed.notify_all();
      }
    });
    (void)caught;  // what is left, the caller reads itself
    s.fs.reset();
    std::lock_guard lock(s.mutex);
    s.ended = true;
    s.changed.notify_all();
  }

  std::shared_ptr<State> state_;
  bool started_ = false;
  std::size_t own_from_ = SIZE_MAX;  // the caller reads from here on
};

// Opens the table of a catalogue line and reads it whole, in one read;
// false when the track has no table. The caller closes it when done.
bool ReadTable(const Text& line, ScoreTable& table, ShownTable& shown) {
  if (!ScoreTablePathOf(line, shown.table_path) || !table.OpenToRead(shown.table_path)) return false;
  table.ReadWhole();
  shown.title = CatalogueTitle(line);
  return true;
}

// The table's records as stored, from what was read.
void TakeRecords(ScoreTable& table, ShownTable& shown) {
  for (int r = 1; r <= table.RecordCount(); ++r) {
    table.ReadRecord(r);
    shown.records.push_back(table.RecordBuffer());
  }
}

// Reads the tables and writes them out, a block at a time, each as its
// catalogue line is made: the view's memory is the track files' paths, one
// block and one table. Each table is read whole under the shared lock, in
// one read. Gives what standard error is to tell ("" when all is there).
std::string View(const Options& options, FileSystem& fs, Files& files, SharedHold& hold,
                 KeptOutput& out) {
  LockToRead(hold, fs);
  std::string missing;
  std::optional<Text> found;
  if (options.track) {
    TrackFinder finder(*options.track);
    ForEachCatalogueLine(files, fs, [&](const Text& line) { return finder.Offer(line); });
    Text line;
    if (!finder.Found(line)) return "no track matches '" + *options.track + "'";
    found = line;
    missing = "no table yet for '" + *options.track + "'";
  }

  Console console(out, ConsoleForm::Stream);
  if (options.form == ShowForm::Json) JsonHead(out.kept());
  if (options.form == ShowForm::Html) HtmlHead(out.kept());
  std::size_t count = 0;
  bool passed = true;
  auto show = [&](const Text& line) {
    ShownTable shown;
    ScoreTable table(files);
    if (!ReadTable(line, table, shown)) return true;
    if (options.form == ShowForm::Screen) {
      if (count > 0) console.EndLine();
      bool highlighted = false;
      Integer placement = 0;
      // No record is the run's new one, so none is highlighted.
      ListTopTen(console, table, Text(), shown.title, kShownTopCount, highlighted, placement);
    } else {
      TakeRecords(table, shown);
      if (options.form == ShowForm::Json) JsonTable(shown, count, out.kept());
      if (options.form == ShowForm::Html) HtmlTable(shown, out.kept());
    }
    files.CloseAllFiles();
    ++count;
    if (out.kept().size() >= kBlock) {
      LetGo(hold, fs);
      out.Pass();
      if (out.written() != OsResult::Ok) return passed = false;
      LockToRead(hold, fs);
    }
    return true;
  };
  if (found) {
    show(*found);
  } else {
    TitlesAhead titles(ListTrackFiles(fs));
    Text title;
    for (std::size_t i = 0; i < titles.list().size() && passed; ++i) {
      if (titles.Title(i, files, title)) show(CatalogueLine(titles.list()[i], title));
    }
  }
  if (!passed) return "";
  LetGo(hold, fs);
  if (options.form == ShowForm::Screen) console.Finish();
  if (options.form == ShowForm::Json) JsonTail(count, out.kept());
  // The page of every track also draws the race log's history, when started.
  if (options.form == ShowForm::Html && !options.track) AppendHtmlHistories(fs, out.kept());
  if (options.form == ShowForm::Html) HtmlTail(count, out.kept());
  return count == 0 ? missing : std::string();
}

// Why standard output refused the view, in the words of the system.
std::string WriteFailure(OsResult r) {
  switch (r) {
    case OsResult::DiskFull:
      return "no space left on the disk";
    case OsResult::IoError:
      return "input/output error";
    case OsResult::AccessDenied:
      return "permission denied";
    default:
      return "the system refused it";
  }
}

}  // namespace

std::vector<ShownTable> ReadShownTables(FileSystem& fs, Files& files, SharedHold& hold,
                                        std::vector<Text>& lines) {
  LetGoOnLeaving leaving(fs);
  LockToRead(hold, fs);
  lines = CatalogueLines(files, fs);
  std::vector<ShownTable> tables;
  for (const Text& line : lines) {
    ShownTable shown;
    ScoreTable table(files);
    if (!ReadTable(line, table, shown)) continue;
    TakeRecords(table, shown);
    files.CloseAllFiles();
    tables.push_back(std::move(shown));
  }
  LetGo(hold, fs);
  return tables;
}

int ShowMain(const Options& options) {
  if (options.history) return HistoryMain(options);
  if (options.league) return ShowLeagueMain(options);
  auto fs = NewFileSystem(".");
  auto terminal = NewTerminal();
  auto observer = NewObserver();
  SharedHold hold(*observer);
  Files files(*fs);
  KeptOutput out(*terminal);
  std::string error;
  const Caught caught = CatchAtEntry([&] { error = View(options, *fs, files, hold, out); });
  if (caught.kind == Caught::Kind::Failure) error = ReportText(caught.failure);
  if (caught.kind == Caught::Kind::NoMemory) error = ErrorMessage(kOutOfStringSpace);
  if (caught.kind == Caught::Kind::Exception) error = caught.what;
  files.CloseAllFilesQuietly();
  LetGo(hold, *fs);
  // Ctrl-C while the view waits for a run, or is read: it ends by the signal.
  if (int signal = PendingInterruption()) terminal->EndBySignal(signal);
  if (error.empty()) {
    out.Pass();
    // A reader that stops reading early (head) has what it asked for.
    OsResult written = out.written();
    if (written == OsResult::Ok || written == OsResult::ReaderGone) return 0;
    error = "the view could not be written: " + WriteFailure(written);
  }
  WriteStandardError("zel-hisc: " + error + "\n");
  return 1;
}

}  // namespace zh
