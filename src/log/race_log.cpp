#include "log/race_log.h"

#include <cstring>
#include <memory>

#include "scores/score_record.h"
#include "services/dos_name.h"

namespace zh {

namespace {

std::string Full(FileSystem& fs, const char* name) {
  return CompleteName(name, fs.CurrentDirectory()).spelled;
}

std::uint64_t Mix(std::uint64_t hash, unsigned char byte) {
  hash ^= byte;
  return hash * 0x100000001B3ull;
}

std::uint64_t HashOf(std::uint64_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) hash = Mix(hash, c);
  return Mix(hash, 0xff);
}

Text Trimmed(const Text& t) { return TrimTrailing(TrimLeading(t)); }

// The car and the team of the results' driver line, "Car / Team".
void SplitDetail(const Text& detail, std::string& car, std::string& team) {
  const std::size_t slash = detail.find(" / ");
  if (slash == std::string::npos) {
    car = Trimmed(detail);
    team.clear();
    return;
  }
  car = Trimmed(detail.substr(0, slash));
  team = Trimmed(detail.substr(slash + 3));
}

// Which file of the log a name on disk is: the log, its journal, or the
// races kept for later. Found through the file system, as every written
// file is, so none of them may be a link that leads elsewhere. NotFound
// when there is none; NotAFile for a link or anything but a file.
LogFailure Confined(FileSystem& fs, const char* name, bool& present, std::string& spelled) {
  DirEntry entry;
  const OsResult r = fs.Lookup(Full(fs, name), entry);
  present = r == OsResult::Ok;
  spelled = present ? entry.name : std::string(name);
  if (r == OsResult::NotFound || r == OsResult::PathNotFound) return {};
  if (r != OsResult::Ok) return {LogFault::Other, "the log cannot be looked at"};
  if (entry.link || entry.kind != EntryKind::File)
    return {LogFault::NotAFile, std::string(name) + " is not an ordinary file"};
  return {};
}

// Opens the log as it stands, its journal checked too; create makes it.
std::unique_ptr<LogStore> Open(FileSystem& fs, bool create, bool& present, LogFailure& failure) {
  std::string name, companion;
  bool companion_present = false;
  failure = Confined(fs, kLogName, present, name);
  for (const char* other : kLogCompanionNames)
    if (!failure) failure = Confined(fs, other, companion_present, companion);
  if (failure) return nullptr;
  if (!present && !create) {
    failure = {LogFault::Missing, "there is no race log here"};
    return nullptr;
  }
  return OpenLogStore(name, create, kLogBusyMs, failure);
}

// The races kept for later, one a line: each field in hexadecimal, so any
// byte of a name survives, fields apart by blanks.
constexpr int kFields = 14;

void Hex(std::string& out, const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  if (bytes.empty()) out += '-';
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += ' ';
}

bool Unhex(const std::string& field, std::string& bytes) {
  bytes.clear();
  if (field == "-") return true;
  if (field.size() % 2 != 0) return false;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (std::size_t i = 0; i < field.size(); i += 2) {
    int hi = value(field[i]), lo = value(field[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string Encode(const LoggedRace& r) {
  std::string line;
  for (const std::string* f : {&r.track, &r.table_path, &r.driver, &r.car, &r.team, &r.lap_speed,
                               &r.average_speed, &r.weather})
    Hex(line, *f);
  for (std::int64_t n : {r.entered, r.results_time, r.lap_ms, std::int64_t{r.place}, r.print_length,
                         static_cast<std::int64_t>(r.print_hash)})
    Hex(line, std::to_string(n));
  line.back() = '\n';
  return line;
}

// A decimal integer, "-" before it when negative; the unsigned hash comes
// back through its two's complement.
bool Integer64(const std::string& digits, std::int64_t& n) {
  const bool negative = !digits.empty() && digits[0] == '-';
  std::uint64_t v = 0;
  if (digits.size() == (negative ? 1u : 0u) || digits.size() > 20) return false;
  for (std::size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  }
  n = static_cast<std::int64_t>(negative ? 0 - v : v);
  return true;
}

bool Decode(const std::string& line, LoggedRace& r) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    fields.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  if (fields.size() != kFields) return false;
  std::string* texts[] = {&r.track, &r.table_path, &r.driver,        &r.car,
                          &r.team,  &r.lap_speed,  &r.average_speed, &r.weather};
  for (int i = 0; i < 8; ++i)
    if (!Unhex(fields[i], *texts[i])) return false;
  std::int64_t numbers[6];
  for (int i = 0; i < 6; ++i) {
    std::string digits;
    if (!Unhex(fields[8 + i], digits) || digits.empty()) return false;
    if (!Integer64(digits, numbers[i])) return false;
  }
  r.entered = numbers[0];
  r.results_time = numbers[1];
  r.lap_ms = numbers[2];
  r.place = static_cast<int>(numbers[3]);
  r.print_length = numbers[4];
  r.print_hash = static_cast<std::uint64_t>(numbers[5]);
  return true;
}

// The races kept for later; a line a power cut left torn is none.
void ReadPending(FileSystem& fs, const std::string& name, std::vector<LoggedRace>& races) {
  Handle handle = -1;
  if (fs.Open(Full(fs, name.c_str()), Access::Read, handle) != OsResult::Ok) return;
  OwnedFile file(fs, handle);
  std::int64_t length = 0;
  if (fs.Length(file.get(), length) != OsResult::Ok || length <= 0) return;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  if (fs.Read(file.get(), 0, bytes.data(), bytes.size(), got) != OsResult::Ok) return;
  bytes.resize(got);
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    LoggedRace r;
    if (Decode(bytes.substr(start, end - start), r)) races.push_back(std::move(r));
  }
}

// Why a file of the log could not be written, in the words of the line.
std::string WriteFailure(OsResult r) {
  switch (r) {
    case OsResult::DiskFull:
      return "the disk is full";
    case OsResult::AccessDenied:
    case OsResult::WriteProtected:
      return "it is read-only";
    default:
      return "it could not be written";
  }
}

// Adds the race to those kept for later; reason says why when it cannot.
bool KeepForLater(FileSystem& fs, const LoggedRace& race, std::string& reason) {
  bool present = false;
  std::string spelled;
  if (LogFailure f = Confined(fs, kPendingName, present, spelled)) {
    reason = f.reason;
    return false;
  }
  const std::string name = Full(fs, spelled.c_str());
  OsResult r = present ? OsResult::Ok : fs.Create(name);
  Handle handle = -1;
  if (r == OsResult::Ok) r = fs.Open(name, Access::ReadWrite, handle);
  if (r != OsResult::Ok) {
    reason = WriteFailure(r);
    return false;
  }
  OwnedFile file(fs, handle);
  std::int64_t length = 0;
  std::string line = Encode(race);
  r = fs.Length(file.get(), length);
  if (r == OsResult::Ok && length > 0) {
    // A line a power cut left torn is ended, so this one stands alone.
    char last = '\n';
    std::size_t got = 0;
    r = fs.Read(file.get(), length - 1, &last, 1, got);
    if (last != '\n') line.insert(line.begin(), '\n');
  }
  std::size_t written = 0;
  if (r == OsResult::Ok) r = fs.Write(file.get(), length, line.data(), line.size(), written);
  if (r == OsResult::Ok && written != line.size()) r = OsResult::DiskFull;
  if (r == OsResult::Ok) r = fs.Flush(file.get());
  if (r == OsResult::Ok && !present) r = fs.FlushDirectory(fs.CurrentDirectory());
  if (r != OsResult::Ok) {
    // Part of a line is no race: a later one starts on a line of its own.
    reason = WriteFailure(r);
    return false;
  }
  return true;
}

}  // namespace

std::int64_t LapMilliseconds(const Text& text) {
  const Text t = Trimmed(text);
  std::int64_t minutes = 0, whole = 0, fraction = 0;
  int fraction_digits = 0;
  bool digits = false, point = false;
  for (char c : t) {
    if (c == ':' && !point && digits && minutes == 0) {
      minutes = whole;
      whole = 0;
      digits = false;
    } else if (c == '.' && !point && digits) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (whole > 1'000'000) return 0;
      if (!point) {
        whole = whole * 10 + (c - '0');
        digits = true;
      } else if (fraction_digits < 3) {
        fraction = fraction * 10 + (c - '0');
        ++fraction_digits;
      }
    } else {
      return 0;
    }
  }
  if (!digits) return 0;
  while (fraction_digits < 3) {
    fraction *= 10;
    ++fraction_digits;
  }
  return (minutes * 60 + whole) * 1000 + fraction;
}

LoggedRace RaceOfRun(const RaceSummary& summary, const Text& title, const Text& table_path,
                     Integer place, const ResultsPrint& print, std::int64_t results_time,
                     std::int64_t entered) {
  LoggedRace r;
  r.entered = entered;
  r.results_time = results_time;
  r.track = title;
  r.table_path = table_path;
  r.driver = Trimmed(summary.DriverName);
  SplitDetail(summary.DriverDetail, r.car, r.team);
  r.lap_ms = LapMilliseconds(summary.BestLapTimeText);
  r.lap_speed = Trimmed(summary.BestLapSpeedText);
  r.average_speed = Trimmed(summary.AverageSpeedText);
  r.weather = Trimmed(summary.WeatherText);
  r.place = static_cast<int>(place);
  r.print_length = print.length;
  r.print_hash = print.hash;
  return r;
}

std::vector<LoggedRace> TakenIn(const std::vector<TableLaps>& tables) {
  std::vector<LoggedRace> races;
  for (const TableLaps& table : tables) {
    for (std::size_t i = 0; i < table.records.size(); ++i) {
      const Text& record = table.records[i];
      LoggedRace r;
      r.track = table.title;
      r.table_path = table.table_path;
      r.driver = Trimmed(FieldOf(record, kDriver));
      SplitDetail(FieldOf(record, kDetail), r.car, r.team);
      r.lap_ms = LapMilliseconds(FieldOf(record, kLapTime));
      r.lap_speed = Trimmed(FieldOf(record, kSpeed));
      r.place = i < 10 ? static_cast<int>(i) + 1 : 0;
      r.print_length = -1;
      std::uint64_t hash = HashOf(0xCBF29CE484222325ull, table.table_path);
      hash = HashOf(hash, std::to_string(i));
      r.print_hash = HashOf(hash, record);
      races.push_back(std::move(r));
    }
  }
  return races;
}

std::int64_t ResultsTime(FileSystem& fs) {
  Handle handle = -1;
  std::int64_t seconds = 0;
  if (fs.Open(Full(fs, "results.txt"), Access::Read, handle) != OsResult::Ok) return 0;
  OwnedFile file(fs, handle);
  fs.ModifiedTime(file.get(), seconds);
  return seconds;
}

bool LogPresent(FileSystem& fs) {
  DirEntry entry;
  return fs.Lookup(Full(fs, kLogName), entry) == OsResult::Ok;
}

bool LogMayBePresent(FileSystem& fs) {
  bool held = false;
  return fs.HeldAtLastRead(kLogName, held) ? held : LogPresent(fs);
}

LogFailure StartLog(FileSystem& fs, const std::vector<TableLaps>& tables, bool& created,
                    int& taken_in) {
  created = false;
  taken_in = 0;
  bool present = false;
  LogFailure failure;
  std::unique_ptr<LogStore> store = Open(fs, true, present, failure);
  if (!store) return failure;
  created = !present;
  // The laps the tables hold go in once, when the log is made; a start
  // after a stop takes in nothing, as those laps are logged already.
  if (created) {
    failure = store->Add(TakenIn(tables), taken_in);
    if (failure) return failure;
  }
  return store->SetStarted(true);
}

std::unique_ptr<LogStore> OpenLog(FileSystem& fs, LogFailure& failure) {
  bool present = false;
  return Open(fs, false, present, failure);
}

LogFailure StopLog(FileSystem& fs) {
  bool present = false;
  LogFailure failure;
  std::unique_ptr<LogStore> store = Open(fs, false, present, failure);
  if (!store) return failure;
  return store->SetStarted(false);
}

LogOutcome RecordRace(FileSystem& fs, const LoggedRace& race, bool tell_best) {
  LogOutcome outcome;
  bool present = false;
  LogFailure failure;
  std::unique_ptr<LogStore> store = Open(fs, false, present, failure);
  if (!present) return outcome;
  bool started = true;
  if (store) failure = store->Started(started);
  if (store && !failure && !started) return outcome;
  outcome.started = true;
  std::vector<LoggedRace> earlier;
  std::string pending_name;
  bool pending = false;
  if (!failure) failure = Confined(fs, kPendingName, pending, pending_name);
  if (!failure && pending) ReadPending(fs, pending_name, earlier);
  // The races kept for later go first, older as they are; each Add keeps a
  // race once, so one kept and logged already (a run cut off before it
  // removed them) is not logged again.
  int added = 0;
  if (!failure && !earlier.empty()) failure = store->Add(earlier, outcome.earlier);
  // Logged: what was kept for later goes, or the next run would take it
  // again for nothing.
  if (!failure && pending) fs.Remove(Full(fs, pending_name.c_str()));
  if (!failure) failure = store->Add({race}, added);
  if (!failure) {
    outcome.logged = true;
    std::int64_t best = 0;
    if (tell_best && race.lap_ms > 0 && !store->BestBefore(race, best))
      outcome.personal_best = best == 0 || race.lap_ms < best;
    const int n = outcome.earlier;
    if (n > 0)
      outcome.line = "The race is logged, with " + std::to_string(n) +
                     (n == 1 ? " race" : " races") + " that earlier runs could not log.";
    return outcome;
  }
  std::string kept;
  if (KeepForLater(fs, race, kept)) {
    outcome.line = "The race could not be logged: " + failure.reason + "; the next run logs it.";
  } else {
    outcome.line = "The race could not be logged: " + failure.reason +
                   "; nor kept for the next run: " + kept + ".";
  }
  return outcome;
}

}  // namespace zh
