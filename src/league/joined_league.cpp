/*
 * Keeps which league a directory has joined in a two-line file, and sends the log's races there.
 * Joining writes that file only after the server has passed its checks; opening the league,
 * listening and publishing begin by reading it back and running CheckConnection on it again.
 * Publishing goes from the log to the server and back to the log, where a mark under the league's
 * identity keeps a race out of later batches.
 */
#include "league/joined_league.h"

#include <functional>
#include <vector>

#include "log/race_log.h"
#include "services/dos_name.h"

namespace zh {

namespace {

// Publishing takes the log's races this many at a time: each batch one
// transaction on the server, then its marks in the log.
constexpr std::size_t kBatch = 1000;

std::string Full(FileSystem& fs, const std::string& name) {
  return CompleteName(name, fs.CurrentDirectory()).spelled;
}

// The joined file as the start directory holds it: missing, or an
// ordinary file, never a link that leads elsewhere.
LeagueFailure Confined(FileSystem& fs, bool& present, std::string& spelled) {
  DirEntry entry;
  const OsResult r = fs.Lookup(Full(fs, kJoinedName), entry);
  present = r == OsResult::Ok;
  spelled = present ? entry.name : std::string(kJoinedName);
  // A missing file is no failure: present stays false and spelled is the name WriteJoined creates.
  // Otherwise spelled is the directory's own spelling, used by later calls.
  if (r == OsResult::NotFound || r == OsResult::PathNotFound) return {};
  if (r != OsResult::Ok)
    return {LeagueFault::Other, std::string(kJoinedName) + " cannot be looked at"};
  if (entry.link || entry.kind != EntryKind::File)
    return {LeagueFault::Other, std::string(kJoinedName) + " is not an ordinary file"};
  return {};
}

// The file's lines: the connection as given, the league's identity. A
// file a cut left without its last line break is none.
LeagueFailure ReadJoined(FileSystem& fs, std::string& given, std::string& id) {
  bool present = false;
  std::string spelled;
  if (LeagueFailure f = Confined(fs, present, spelled)) return f;
  const LeagueFailure none{LeagueFault::NotJoined, "this directory has joined no league"};
  if (!present) return none;
  Handle handle = -1;
  if (fs.Open(Full(fs, spelled), Access::Read, handle) != OsResult::Ok)
    return {LeagueFault::Other, std::string(kJoinedName) + " cannot be read"};
  OwnedFile file(fs, handle);
  std::int64_t length = 0;
  // An empty file, such as WriteJoined leaves when cut between Create and Rewrite, counts as not
  // joined; the upper limit bounds the buffer made from the length.
  if (fs.Length(file.get(), length) != OsResult::Ok || length <= 0 || length > 65536) return none;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  if (fs.Read(file.get(), 0, bytes.data(), bytes.size(), got) != OsResult::Ok) return none;
  bytes.resize(got);
  const std::size_t first = bytes.find('\n');
  // The find comes first because a read of zero bytes leaves bytes empty, where back() may not be
  // called.
  if (first == std::string::npos || bytes.back() != '\n') return none;
  given = bytes.substr(0, first);
  // The 2 takes off both line breaks: "ab\ncd\n" has size 6 and first 2, so the identity is 2
  // characters from position 3. With "ab\n" alone the count wraps to the largest size_t and the
  // start equals the size, which substr allows, giving an empty identity.
  id = bytes.substr(first + 1, bytes.size() - first - 2);
  return given.empty() ? none : LeagueFailure{};
}

// Gives the file the lines whole, in a step a cut cannot split.
LeagueFailure WriteJoined(FileSystem& fs, const std::string& given, const std::string& id) {
  bool present = false;
  std::string spelled;
  if (LeagueFailure f = Confined(fs, present, spelled)) return f;
  const std::string name = Full(fs, spelled);
  OsResult r = present ? OsResult::Ok : fs.Create(name);
  Handle handle = -1;
  if (r == OsResult::Ok) r = fs.Open(name, Access::ReadWrite, handle);
  if (r != OsResult::Ok)
    return {LeagueFault::Other, std::string(kJoinedName) + " cannot be written"};
  OwnedFile file(fs, handle);
  const std::string bytes = given + "\n" + id + "\n";
  bool replaced = false;
  r = fs.Rewrite(name, "ZEL-HISC.LG$", file.get(), bytes.data(), bytes.size(), replaced);
  if (r != OsResult::Ok)
    return {LeagueFault::Other, std::string(kJoinedName) + " cannot be written"};
  return {};
}

// The log opened for one step of publishing alone, so that no one waits
// for it while the league is reached.
LogFailure WithLog(FileSystem& fs, const std::function<LogFailure(LogStore&)>& step) {
  // The store lives only until this returns, so the log is opened anew for each step; when it
  // cannot be opened, step does not run and OpenLog's failure is returned.
  LogFailure failure;
  std::unique_ptr<LogStore> log = OpenLog(fs, failure);
  return log ? step(*log) : failure;
}

std::string Races(int n) { return std::to_string(n) + (n == 1 ? " race" : " races"); }

}  // namespace

// The server's checks come before WriteJoined, so a join that fails on them leaves the file of an
// earlier league as it was. The text kept is given, not conninfo, which readers derive again.
LeagueFailure JoinLeague(FileSystem& fs, const std::string& given, std::string& member) {
  std::string conninfo;
  if (LeagueFailure f = CheckConnection(given, conninfo)) return f;
  LeagueFailure failure;
  std::unique_ptr<LeagueStore> league = OpenLeagueStore(conninfo, failure);
  if (!league) return failure;
  int on_server = 0, built = 0;
  if (LeagueFailure f = league->Version(on_server, built)) return f;
  if (on_server == 0)
    return {LeagueFault::NoSchema,
            "there is no league there yet: its owner runs"
            " zel-hisc-league --league setup"};
  if (on_server != built)
    return {LeagueFault::NoSchema, "the league's schema is of version " +
                                       std::to_string(on_server) + ", this build's " +
                                       std::to_string(built)};
  std::string id;
  if (LeagueFailure f = league->Member(member)) return f;
  if (LeagueFailure f = league->Identity(id)) return f;
  return WriteJoined(fs, given, id);
}

LeagueFailure LeaveLeague(FileSystem& fs) {
  bool present = false;
  std::string spelled;
  if (LeagueFailure f = Confined(fs, present, spelled)) return f;
  if (!present) return {LeagueFault::NotJoined, "this directory has joined no league"};
  if (fs.Remove(Full(fs, spelled)) != OsResult::Ok)
    return {LeagueFault::Other, std::string(kJoinedName) + " cannot be removed"};
  return {};
}

LeagueFailure JoinedConnection(FileSystem& fs, std::string& given, std::string& conninfo) {
  std::string id;
  if (LeagueFailure f = ReadJoined(fs, given, id)) return f;
  return CheckConnection(given, conninfo);
}

bool LeagueMayBeJoined(FileSystem& fs) {
  bool held = false;
  if (fs.HeldAtLastRead(kJoinedName, held)) return held;
  DirEntry entry;
  // Any entry of the name counts, even a link or a directory that Confined refuses, hence only
  // "may be".
  return fs.Lookup(Full(fs, kJoinedName), entry) == OsResult::Ok;
}

std::unique_ptr<LeagueStore> OpenJoinedLeague(FileSystem& fs, LeagueFailure& failure) {
  std::string given, conninfo;
  failure = JoinedConnection(fs, given, conninfo);
  if (failure) return nullptr;
  return OpenLeagueStore(conninfo, failure);
}

std::unique_ptr<LeagueListener> OpenJoinedListener(FileSystem& fs, LeagueFailure& failure) {
  std::string given, conninfo;
  failure = JoinedConnection(fs, given, conninfo);
  if (failure) return nullptr;
  return OpenLeagueListener(conninfo, failure);
}

PublishOutcome PublishWaiting(FileSystem& fs) {
  PublishOutcome outcome;
  std::string given, known_id, conninfo;
  LeagueFailure failure = ReadJoined(fs, given, known_id);
  // A directory without a league ends here silently, with joined false; other faults of the file
  // still count as joined, so that they are reported.
  if (failure.fault == LeagueFault::NotJoined) return outcome;
  outcome.joined = true;
  if (!failure) failure = CheckConnection(given, conninfo);
  if (failure) {
    outcome.failed = true;
    outcome.line = "The race is not published: " + failure.reason + ".";
    return outcome;
  }
  // Nothing waits by the marks of the league joined: nothing to reach.
  std::vector<LoggedRace> batch;
  // The marks are asked under the identity kept at joining, so a run with nothing new makes no
  // connection.
  if (LogFailure f =
          WithLog(fs, [&](LogStore& log) { return log.Unpublished(known_id, kBatch, batch); })) {
    outcome.failed = true;
    outcome.line = "Nothing is published: " + f.reason + ".";
    return outcome;
  }
  if (batch.empty()) return outcome;
  std::unique_ptr<LeagueStore> league = OpenLeagueStore(conninfo, failure);
  std::string id;
  if (league) failure = league->Identity(id);
  // Either opening or Identity may have failed. The batch read above stops at 1000 races, so the
  // log is asked again for the number in the message.
  if (failure) {
    std::vector<LoggedRace> waiting;
    if (!WithLog(fs, [&](LogStore& log) { return log.Unpublished(known_id, 0, waiting); }))
      outcome.waiting = static_cast<int>(waiting.size());
    outcome.failed = true;
    outcome.line = "Not published: " + failure.reason + "; " + Races(outcome.waiting) +
                   " wait in the log for the next run.";
    return outcome;
  }
  // The league's identity may not be the one joined (a league made anew
  // in its place): its own marks say what it has.
  bool read = id == known_id;
  // The batch read above serves the first pass when both identities agree; otherwise it is read
  // again under the server's. MarkPublished makes the next read move on: 2500 waiting races go as
  // 1000, 1000 and 500, the short batch ending the loop, while 2000 end on an empty third read.
  for (;;) {
    if (!read) {
      if (LogFailure f =
              WithLog(fs, [&](LogStore& log) { return log.Unpublished(id, kBatch, batch); })) {
        outcome.failed = true;
        outcome.line = "Not published: " + f.reason + ".";
        return outcome;
      }
    }
    read = false;
    if (batch.empty()) break;
    int added = 0;
    failure = league->Publish(batch, added);
    // Batches before this one are already taken and marked, so published keeps their count and a
    // later run starts from this batch.
    if (failure) {
      outcome.failed = true;
      outcome.line = "Not published: " + failure.reason +
                     "; the races wait in the log for the"
                     " next run.";
      return outcome;
    }
    outcome.published += added;
    // Cut off here, the next run publishes these again, which the league
    // takes as repeats.
    if (LogFailure f = WithLog(fs, [&](LogStore& log) { return log.MarkPublished(id, batch); })) {
      outcome.failed = true;
      outcome.line =
          "Published, but the log could not mark it (" + f.reason + "); the next run marks it.";
      return outcome;
    }
    // A batch short of full was the last.
    if (batch.size() < kBatch) break;
  }
  // One race is taken to be the one just run, so 3 published read as "with 2 races that waited for
  // it", and a single one leaves line empty.
  if (outcome.published > 1)
    outcome.line =
        "Published to the league, with " + Races(outcome.published - 1) + " that waited for it.";
  return outcome;
}

bool RacesWaiting(FileSystem& fs) {
  std::string given, known_id;
  if (ReadJoined(fs, given, known_id)) return false;
  std::vector<LoggedRace> batch;
  // One race is enough to answer, hence the limit of 1.
  if (WithLog(fs, [&](LogStore& log) { return log.Unpublished(known_id, 1, batch); })) return false;
  return !batch.empty();
}

}  // namespace zh
