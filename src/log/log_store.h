#ifndef SRC_LOG_LOG_STORE_H_
#define SRC_LOG_LOG_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zh {

// One race as the log keeps it. Texts are the bytes the results and the
// tables hold (code page 437), kept as they are, NULs included.
struct LoggedRace {
  std::int64_t entered = 0;       // seconds since 1970 (UTC); 0: unknown
  std::int64_t results_time = 0;  // the results file's modification time; 0: unknown
  std::string track;              // the catalogue's title
  std::string table_path;         // the table it went to, as the catalogue gives it
  std::string driver, car, team;
  std::int64_t lap_ms = 0;    // best lap; 0: none could be read
  std::string lap_speed;      // mph, as the results give it
  std::string average_speed;  // mph, as the results give it; "" unknown
  std::string weather;
  int place = 0;  // in the top ten, 1 to 10; 0 none
  // Tells one race from every other: the results' length and hash, or for
  // a lap taken in from a table, -1 and a hash of where it stood.
  std::int64_t print_length = 0;
  std::uint64_t print_hash = 0;
};

// A driver's line in a track's history, over the races with a lap time.
struct DriverSummary {
  std::string driver;
  int races = 0;
  std::int64_t best_ms = 0, average_ms = 0, last_ms = 0;  // 0: no lap time
  // The print of the race of the best lap (the earliest of equal ones).
  std::int64_t best_length = 0;
  std::uint64_t best_hash = 0;
};

// Why an operation of the log failed, in the words its one line gives.
enum class LogFault { None, Locked, Full, ReadOnly, Damaged, NotAFile, Missing, NotBuilt, Other };

struct LogFailure {
  LogFault fault = LogFault::None;
  std::string reason;  // "" for None
  explicit operator bool() const { return fault != LogFault::None; }
};

// The log's database behind calls that know nothing of its language: every
// value goes to it as a bound parameter. Opened on one file in the current
// directory; each call is one transaction.
class LogStore {
 public:
  virtual ~LogStore() = default;
  // Whether the player has the log started.
  virtual LogFailure Started(bool& started) = 0;
  virtual LogFailure SetStarted(bool started) = 0;
  // Adds the races that are not there yet (by their print), all or none;
  // added counts the new ones.
  virtual LogFailure Add(const std::vector<LoggedRace>& races, int& added) = 0;
  // The titles of the tracks that have races, in the order first logged.
  virtual LogFailure Tracks(std::vector<std::string>& titles) = 0;
  // A track's races, newest first (races taken in from the tables last):
  // the newest of them, or all when newest is 0.
  virtual LogFailure TrackRaces(const std::string& track, std::size_t newest,
                                std::vector<LoggedRace>& races) = 0;
  // A line for each driver of the track's races, in no order.
  virtual LogFailure TrackDrivers(const std::string& track,
                                  std::vector<DriverSummary>& drivers) = 0;
  // The driver's best lap on the track before this race was logged; 0 when
  // there is none. The race is known by its print.
  virtual LogFailure BestBefore(const LoggedRace& race, std::int64_t& lap_ms) = 0;

  // Publishing to a league, told from any other by its identity: the
  // races not yet marked published to it, track by track in the order
  // logged, at most `most` of them; and the mark that races are. A mark
  // moves over a track's races in the order logged: a race given beyond
  // one not marked yet stays unmarked (and is published again, a repeat).
  virtual LogFailure Unpublished(const std::string& league, std::size_t most,
                                 std::vector<LoggedRace>& races) = 0;
  virtual LogFailure MarkPublished(const std::string& league,
                                   const std::vector<LoggedRace>& races) = 0;
};

// The log's file and those SQLite keeps beside it (its write-ahead log,
// and the journal or index another program's SQLite may leave there), as
// the start directory holds them.
constexpr char kLogName[] = "ZEL-HISC.DB";
constexpr char kLogJournalName[] = "ZEL-HISC.DB-journal";
constexpr const char* kLogCompanionNames[] = {"ZEL-HISC.DB-wal", "ZEL-HISC.DB-shm",
                                              kLogJournalName};

// Whether this build has the log at all.
bool LogBuilt();

// Opens the log in the current directory by the name it has on disk;
// create makes it, with its schema, when there is none. Waits for another
// program that holds it no longer than busy_ms. Null with failure set
// when it cannot be opened.
std::unique_ptr<LogStore> OpenLogStore(const std::string& name, bool create, int busy_ms,
                                       LogFailure& failure);

}  // namespace zh

#endif  // SRC_LOG_LOG_STORE_H_
