// The log's database in SQLite: the one file that speaks its language.
// Every value reaches a statement as a bound parameter.

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "log/log_store.h"

namespace zh {

namespace {

constexpr int kSchemaVersion = 1;

// Write-ahead log, synchronous FULL: a commit is one append to the WAL,
// on the disk before it returns (the WAL's folder too, when it is new);
// a power cut leaves the log as it was before or after it, and the next
// open finds it whole. Exclusive locking, so that the WAL's index is kept
// in memory and no -shm file is made; the WAL is kept when the log
// closes, and put into the log, and emptied, by the commit that makes it
// hold kCheckpointPages (WalCommitted), so that an open, which reads it
// whole, reads little. SQLite's own checkpoint after each commit would
// not do: what it put into the log is known only to the connection's
// memory, so every later run would put it in again. A new log has pages
// of 1 KB (a log made with another size keeps it): a race changes about
// as many pages of either size, and each the WAL holds is read and
// checked at every open.
constexpr char kSettings[] =
    "PRAGMA page_size=1024; PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
    " PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

// An open checks every page of the WAL (about 6 us a page of 4 KB here); a
// checkpoint costs two flushes, the log's and, at the next commit, the
// WAL's new header. At 32 pages (about 10 races) the two balance.
constexpr int kCheckpointPages = 32;

// After each commit: once the WAL holds kCheckpointPages, its pages go
// into the log, the log is flushed, and the WAL is emptied (the WAL's own
// flush before the copy is skipped: TrackedSync). A failure leaves the
// WAL as it stands, whole, for a later commit to try again.
int WalCommitted(void*, sqlite3* db, const char* name, int pages) {
  if (pages >= kCheckpointPages)
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return SQLITE_OK;
}

constexpr char kSchema[] =
    "CREATE TABLE state(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE track(id INTEGER PRIMARY KEY, title BLOB NOT NULL, table_path BLOB NOT NULL,"
    " UNIQUE(title, table_path));"
    "CREATE TABLE driver(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE);"
    // A track's races side by side in the order logged (seq), so that its
    // history is one run of pages however many other tracks the log holds.
    "CREATE TABLE race(track_id INTEGER NOT NULL REFERENCES track, seq INTEGER NOT NULL,"
    " print_hash INTEGER NOT NULL, print_length INTEGER NOT NULL,"
    " entered INTEGER, results_time INTEGER, driver_id INTEGER NOT NULL REFERENCES driver,"
    " car BLOB, team BLOB, lap_ms INTEGER, lap_speed BLOB, average_speed BLOB, weather BLOB,"
    " place INTEGER, PRIMARY KEY(track_id, seq)) WITHOUT ROWID;"
    "CREATE UNIQUE INDEX race_print ON race(print_hash, print_length);"
    // Each driver's laps on a track, fastest first: the drivers' lines and
    // the best before a race without reading the races themselves.
    "CREATE INDEX race_best ON race(track_id, driver_id, lap_ms);"
    "INSERT INTO state VALUES('started', 0);"
    "PRAGMA user_version=1;";

// Each driver's tally on each table, kept by the log itself as a race is
// added (by any build: a trigger is the log's own), so that a track's
// drivers' lines read a row a driver however many races it holds. Of equal
// best laps the earliest stays. A log made before it gets it once, filled
// from its races, in one transaction; its version stays, so that older
// builds still open it, and their races are tallied too.
constexpr char kTally[] =
    "CREATE TABLE driver_tally(track_id INTEGER NOT NULL, driver_id INTEGER NOT NULL,"
    " races INTEGER NOT NULL, timed INTEGER NOT NULL, total INTEGER NOT NULL, best INTEGER,"
    " best_length INTEGER, best_hash INTEGER, last_ms INTEGER,"
    " PRIMARY KEY(track_id, driver_id)) WITHOUT ROWID;"
    "INSERT INTO driver_tally SELECT track_id, driver_id, count(*),"
    " count(CASE WHEN lap_ms > 0 THEN 1 END),"
    " coalesce(sum(CASE WHEN lap_ms > 0 THEN lap_ms END), 0),"
    " min(CASE WHEN lap_ms > 0 THEN lap_ms END), NULL, NULL, NULL"
    " FROM race INDEXED BY race_best GROUP BY track_id, driver_id;"
    "UPDATE driver_tally SET (best_length, best_hash) = (SELECT print_length, print_hash"
    "  FROM race INDEXED BY race_best WHERE track_id = driver_tally.track_id"
    "  AND driver_id = driver_tally.driver_id AND lap_ms = driver_tally.best"
    "  ORDER BY seq LIMIT 1),"
    " last_ms = (SELECT lap_ms FROM race INDEXED BY race_best"
    "  WHERE track_id = driver_tally.track_id AND driver_id = driver_tally.driver_id"
    "  AND lap_ms > 0 ORDER BY seq DESC LIMIT 1);"
    // A race is added as its table's newest: its lap, when it has one, is
    // the driver's last, and their best when faster than the best before.
    "CREATE TRIGGER race_tallied AFTER INSERT ON race BEGIN"
    " INSERT INTO driver_tally VALUES(NEW.track_id, NEW.driver_id, 1, NEW.lap_ms > 0,"
    "  CASE WHEN NEW.lap_ms > 0 THEN NEW.lap_ms ELSE 0 END,"
    "  CASE WHEN NEW.lap_ms > 0 THEN NEW.lap_ms END,"
    "  CASE WHEN NEW.lap_ms > 0 THEN NEW.print_length END,"
    "  CASE WHEN NEW.lap_ms > 0 THEN NEW.print_hash END,"
    "  CASE WHEN NEW.lap_ms > 0 THEN NEW.lap_ms END)"
    " ON CONFLICT(track_id, driver_id) DO UPDATE SET races = races + 1,"
    "  timed = timed + excluded.timed, total = total + excluded.total,"
    "  best = CASE WHEN excluded.best < coalesce(best, excluded.best + 1)"
    "   THEN excluded.best ELSE best END,"
    "  best_length = CASE WHEN excluded.best < coalesce(best, excluded.best + 1)"
    "   THEN excluded.best_length ELSE best_length END,"
    "  best_hash = CASE WHEN excluded.best < coalesce(best, excluded.best + 1)"
    "   THEN excluded.best_hash ELSE best_hash END,"
    "  last_ms = coalesce(excluded.last_ms, last_ms);"
    " END;";

LogFailure FailureOf(sqlite3* db, int code) {
  LogFailure failure;
  const std::string words = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {LogFault::Locked, "the log is in use by another program"};
    case SQLITE_FULL:
      return {LogFault::Full, "the log or its disk is full"};
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return {LogFault::ReadOnly, "the log is read-only"};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return {LogFault::Damaged, "the log is damaged"};
    case SQLITE_CANTOPEN:
      return {LogFault::ReadOnly, "the log cannot be opened (" + words + ")"};
    default:
      return {LogFault::Other, "the log failed (" + words + ")"};
  }
}

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepared() const { return code_; }
  sqlite3_stmt* get() const { return s_; }
  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_blob64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE, or the failure's code.
  int Step() { return sqlite3_step(s_); }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::int64_t Int(int i) { return sqlite3_column_int64(s_, i); }
  std::string Bytes(int i) {
    const void* p = sqlite3_column_blob(s_, i);
    return p == nullptr ? std::string()
                        : std::string(static_cast<const char*>(p), sqlite3_column_bytes(s_, i));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int code_ = SQLITE_OK;
};

class SqliteLogStore final : public LogStore {
 public:
  explicit SqliteLogStore(sqlite3* db) : db_(db) {}
  ~SqliteLogStore() override { sqlite3_close_v2(db_); }

  LogFailure Started(bool& started) override {
    Statement s(db_, "SELECT value FROM state WHERE key='started'");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    int code = s.Step();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return Fail(code);
    started = code == SQLITE_ROW && s.Int(0) != 0;
    return {};
  }

  LogFailure SetStarted(bool started) override {
    Statement s(db_, "UPDATE state SET value=?1 WHERE key='started'");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    int code = s.Bind(1, started ? 1 : 0).Step();
    return code == SQLITE_DONE ? LogFailure{} : Fail(code);
  }

  LogFailure Add(const std::vector<LoggedRace>& races, int& added) override {
    added = 0;
    int code = Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return Fail(code);
    int n = 0;
    code = Insert(races, n);
    if (code == SQLITE_OK) code = Exec("COMMIT");
    if (code != SQLITE_OK) {
      LogFailure failure = Fail(code);
      Exec("ROLLBACK");
      return failure;
    }
    added = n;
    return {};
  }

  LogFailure Tracks(std::vector<std::string>& titles) override {
    titles.clear();
    Statement s(db_,
                "SELECT title FROM track t WHERE EXISTS (SELECT 1 FROM race WHERE track_id = t.id)"
                " GROUP BY title ORDER BY min(id)");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    int code;
    while ((code = s.Step()) == SQLITE_ROW) titles.push_back(s.Bytes(0));
    return code == SQLITE_DONE ? LogFailure{} : Fail(code);
  }

  LogFailure TrackCounts(std::vector<std::pair<std::string, std::int64_t>>& tracks) override {
    tracks.clear();
    // A table's races are numbered from 1 as they are logged: its count is
    // its last number, one look in the key.
    Statement s(db_,
                "SELECT title, sum(n) FROM (SELECT t.title, t.id,"
                " (SELECT max(seq) FROM race WHERE track_id = t.id) AS n FROM track t)"
                " WHERE n IS NOT NULL GROUP BY title ORDER BY min(id)");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    int code;
    while ((code = s.Step()) == SQLITE_ROW) tracks.emplace_back(s.Bytes(0), s.Int(1));
    return code == SQLITE_DONE ? LogFailure{} : Fail(code);
  }

  LogFailure TrackRaces(const std::string& track, std::size_t newest,
                        std::vector<LoggedRace>& races) override {
    races.clear();
    // Track by track (a title with more than one table has more), each in
    // the order of its key: no sort of the races.
    Statement ids(db_, "SELECT id, table_path FROM track WHERE title = ?1 ORDER BY id DESC");
    Statement s(db_,
                "SELECT r.entered, r.results_time, d.name, r.car, r.team, r.lap_ms, r.lap_speed,"
                " r.average_speed, r.weather, r.place, r.print_length, r.print_hash"
                " FROM race r JOIN driver d ON d.id = r.driver_id WHERE r.track_id = ?1"
                " ORDER BY r.seq DESC LIMIT ?2");
    if (ids.prepared() != SQLITE_OK) return Fail(ids.prepared());
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    ids.Bind(1, track);
    int found;
    while ((found = ids.Step()) == SQLITE_ROW) {
      const std::string table_path = ids.Bytes(1);
      const std::size_t left = newest - races.size();
      if (newest > 0 && left == 0) return {};  // the older tables' races are not wanted
      s.Bind(1, ids.Int(0))
          .Bind(2, newest == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(left));
      int code;
      while ((code = s.Step()) == SQLITE_ROW) {
        LoggedRace& r = races.emplace_back();
        r.entered = s.Int(0);
        r.results_time = s.Int(1);
        r.track = track;
        r.table_path = table_path;
        r.driver = s.Bytes(2);
        r.car = s.Bytes(3);
        r.team = s.Bytes(4);
        r.lap_ms = s.Int(5);
        r.lap_speed = s.Bytes(6);
        r.average_speed = s.Bytes(7);
        r.weather = s.Bytes(8);
        r.place = static_cast<int>(s.Int(9));
        r.print_length = s.Int(10);
        r.print_hash = static_cast<std::uint64_t>(s.Int(11));
      }
      s.Reset();
      if (code != SQLITE_DONE) return Fail(code);
    }
    return found == SQLITE_DONE ? LogFailure{} : Fail(found);
  }

  LogFailure TrackDrivers(const std::string& track, std::vector<DriverSummary>& drivers) override {
    drivers.clear();
    // A row a driver and table, from the tally the log keeps.
    Statement s(db_,
                "SELECT d.name, g.races, g.best, g.timed, g.total, g.last_ms, g.best_length,"
                " g.best_hash FROM driver_tally g JOIN driver d ON d.id = g.driver_id"
                " WHERE g.track_id IN (SELECT id FROM track WHERE title = ?1)"
                " ORDER BY g.track_id DESC, g.driver_id");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    s.Bind(1, track);
    int code;
    // A title with more than one table: a driver's lines of each are one.
    std::map<std::string, std::size_t> at;
    std::vector<std::pair<std::int64_t, std::int64_t>> sums;  // timed laps, their sum
    while ((code = s.Step()) == SQLITE_ROW) {
      DriverSummary d{s.Bytes(0), static_cast<int>(s.Int(1)),          s.Int(2), 0, s.Int(5),
                      s.Int(6),   static_cast<std::uint64_t>(s.Int(7))};
      const std::int64_t timed = s.Int(3);
      const std::int64_t sum = s.Int(4);
      auto [it, fresh] = at.try_emplace(d.driver, drivers.size());
      if (fresh) {
        drivers.push_back(d);
        sums.emplace_back(timed, sum);
        continue;
      }
      DriverSummary& seen = drivers[it->second];
      sums[it->second].first += timed;
      sums[it->second].second += sum;
      seen.races += d.races;
      if (seen.last_ms == 0) seen.last_ms = d.last_ms;
      // Older tables come later: of equal laps theirs is the earlier.
      if (d.best_ms > 0 && (seen.best_ms == 0 || d.best_ms <= seen.best_ms)) {
        seen.best_ms = d.best_ms;
        seen.best_length = d.best_length;
        seen.best_hash = d.best_hash;
      }
    }
    for (std::size_t i = 0; i < drivers.size(); ++i)
      drivers[i].average_ms = sums[i].first > 0 ? sums[i].second / sums[i].first : 0;
    return code == SQLITE_DONE ? LogFailure{} : Fail(code);
  }

  LogFailure BestOfOlder(const std::string& track, std::size_t newest,
                         std::int64_t& lap_ms) override {
    lap_ms = 0;
    // Table by table, newest first as TrackRaces reads them: the newest
    // races skipped by the key, the best of the rest by its order.
    Statement ids(db_, "SELECT id FROM track WHERE title = ?1 ORDER BY id DESC");
    Statement held(db_,
                   "SELECT count(*), min(seq) FROM (SELECT seq FROM race WHERE track_id = ?1"
                   " ORDER BY seq DESC LIMIT ?2)");
    // Driver by driver, each a seek in the index of laps (which holds the
    // key's seq too): a driver's fastest lap older than the newest is
    // nearly always their fastest or close to it, so no race is read.
    Statement best(db_,
                   "WITH RECURSIVE d(id) AS ("
                   " SELECT min(driver_id) FROM race WHERE track_id = ?1"
                   " UNION ALL SELECT (SELECT min(driver_id) FROM race"
                   "  WHERE track_id = ?1 AND driver_id > d.id) FROM d WHERE d.id IS NOT NULL)"
                   " SELECT min((SELECT lap_ms FROM race WHERE track_id = ?1 AND driver_id = d.id"
                   "  AND lap_ms > 0 AND seq < ?2 ORDER BY lap_ms LIMIT 1))"
                   " FROM d WHERE d.id IS NOT NULL");
    for (Statement* s : {&ids, &held, &best})
      if (s->prepared() != SQLITE_OK) return Fail(s->prepared());
    ids.Bind(1, track);
    std::int64_t left = static_cast<std::int64_t>(newest);
    int found;
    while ((found = ids.Step()) == SQLITE_ROW) {
      const std::int64_t id = ids.Int(0);
      std::int64_t below = std::numeric_limits<std::int64_t>::max();
      if (left > 0) {
        int code = held.Bind(1, id).Bind(2, left).Step();
        if (code != SQLITE_ROW) return Fail(code);
        left -= held.Int(0);
        below = held.Int(1);
        held.Reset();
        // Every race of the table is among the newest: none older here.
        if (left > 0) continue;
      }
      int code = best.Bind(1, id).Bind(2, below).Step();
      if (code != SQLITE_ROW) return Fail(code);
      const std::int64_t lap = best.Int(0);
      best.Reset();
      if (lap > 0 && (lap_ms == 0 || lap < lap_ms)) lap_ms = lap;
    }
    return found == SQLITE_DONE ? LogFailure{} : Fail(found);
  }

  LogFailure BestBefore(const LoggedRace& race, std::int64_t& lap_ms) override {
    lap_ms = 0;
    Statement s(db_,
                "SELECT min(r.lap_ms) FROM race r, race this"
                " WHERE this.print_hash = ?3 AND this.print_length = ?4"
                " AND r.driver_id = (SELECT id FROM driver WHERE name = ?2)"
                " AND r.track_id IN (SELECT id FROM track WHERE title = ?1)"
                " AND r.lap_ms > 0 AND (r.track_id != this.track_id OR r.seq < this.seq)");
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    s.Bind(1, race.track).Bind(2, race.driver);
    s.Bind(3, static_cast<std::int64_t>(race.print_hash)).Bind(4, race.print_length);
    int code = s.Step();
    if (code != SQLITE_ROW) return Fail(code);
    lap_ms = s.Int(0);
    return {};
  }

  // The marks of publishing are a table beside the schema, made by the
  // first mark (a log without it has published nothing), so that a log
  // that has one still opens in a build without the league: per league
  // and track, the order (seq) up to which every race of the track is
  // published. A track's races are published in the order logged, and a
  // new race is logged after every race of its track, so what waits is
  // what follows the mark, read from the race key without a scan (track
  // by track: CROSS JOIN keeps SQLite to that order).
  LogFailure Unpublished(const std::string& league, std::size_t most,
                         std::vector<LoggedRace>& races) override {
    races.clear();
    Statement marks(db_, "SELECT 1 FROM sqlite_master WHERE name = 'league_mark'");
    if (marks.prepared() != SQLITE_OK) return Fail(marks.prepared());
    int code = marks.Step();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return Fail(code);
    const std::string after = code == SQLITE_ROW
                                  ? "coalesce((SELECT m.seq FROM league_mark m WHERE m.league = ?1"
                                    " AND m.track_id = t.id), 0)"
                                  : "0 + length(?1) * 0";
    Statement s(db_, ("SELECT r.entered, r.results_time, t.title, t.table_path, d.name, r.car,"
                      " r.team, r.lap_ms, r.lap_speed, r.average_speed, r.weather, r.place,"
                      " r.print_length, r.print_hash FROM track t CROSS JOIN race r"
                      " ON r.track_id = t.id AND r.seq > " +
                      after + " JOIN driver d ON d.id = r.driver_id ORDER BY t.id, r.seq LIMIT ?2")
                         .c_str());
    if (s.prepared() != SQLITE_OK) return Fail(s.prepared());
    s.Bind(1, league).Bind(2, most == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(most));
    while ((code = s.Step()) == SQLITE_ROW) {
      LoggedRace& r = races.emplace_back();
      r.entered = s.Int(0);
      r.results_time = s.Int(1);
      r.track = s.Bytes(2);
      r.table_path = s.Bytes(3);
      r.driver = s.Bytes(4);
      r.car = s.Bytes(5);
      r.team = s.Bytes(6);
      r.lap_ms = s.Int(7);
      r.lap_speed = s.Bytes(8);
      r.average_speed = s.Bytes(9);
      r.weather = s.Bytes(10);
      r.place = static_cast<int>(s.Int(11));
      r.print_length = s.Int(12);
      r.print_hash = static_cast<std::uint64_t>(s.Int(13));
    }
    return code == SQLITE_DONE ? LogFailure{} : Fail(code);
  }

  LogFailure MarkPublished(const std::string& league,
                           const std::vector<LoggedRace>& races) override {
    int code = Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK) return Fail(code);
    code = Exec(
        "CREATE TABLE IF NOT EXISTS league_mark(league BLOB NOT NULL, track_id INTEGER NOT NULL,"
        " seq INTEGER NOT NULL, PRIMARY KEY(league, track_id)) WITHOUT ROWID");
    if (code == SQLITE_OK) code = Mark(league, races);
    if (code == SQLITE_OK) code = Exec("COMMIT");
    if (code != SQLITE_OK) {
      LogFailure failure = Fail(code);
      Exec("ROLLBACK");
      return failure;
    }
    return {};
  }

 private:
  LogFailure Fail(int code) { return FailureOf(db_, code); }
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // The id of the row that a name names in a table of names, added by the
  // statement add (prepared only then, as a name is seldom new) when new.
  int IdOf(Statement& find, const char* add, const std::vector<const std::string*>& values,
           std::int64_t& id) {
    int code = find.Step();
    if (code == SQLITE_ROW) id = find.Int(0);
    find.Reset();
    if (code == SQLITE_ROW) return SQLITE_OK;
    if (code != SQLITE_DONE) return code;
    Statement s(db_, add);
    if (s.prepared() != SQLITE_OK) return s.prepared();
    for (std::size_t i = 0; i < values.size(); ++i) s.Bind(static_cast<int>(i) + 1, *values[i]);
    code = s.Step();
    if (code != SQLITE_DONE) return code;
    id = sqlite3_last_insert_rowid(db_);
    return SQLITE_OK;
  }

  // Moves each track's mark over the races given that follow it with no
  // gap; one beyond a gap stays unmarked, to be published again (which
  // the league takes as a repeat).
  int Mark(const std::string& league, const std::vector<LoggedRace>& races) {
    Statement where(db_,
                    "SELECT track_id, seq FROM race WHERE print_hash = ?1 AND print_length = ?2");
    Statement mark(db_, "SELECT seq FROM league_mark WHERE league = ?1 AND track_id = ?2");
    Statement set(db_, "INSERT OR REPLACE INTO league_mark VALUES(?1, ?2, ?3)");
    for (Statement* st : {&where, &mark, &set})
      if (st->prepared() != SQLITE_OK) return st->prepared();
    std::map<std::int64_t, std::vector<std::int64_t>> given;  // seqs by track
    for (const LoggedRace& r : races) {
      int code =
          where.Bind(1, static_cast<std::int64_t>(r.print_hash)).Bind(2, r.print_length).Step();
      if (code == SQLITE_ROW) given[where.Int(0)].push_back(where.Int(1));
      where.Reset();
      if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
    }
    for (auto& [track_id, seqs] : given) {
      std::sort(seqs.begin(), seqs.end());
      int code = mark.Bind(1, league).Bind(2, track_id).Step();
      std::int64_t at = code == SQLITE_ROW ? mark.Int(0) : 0;
      mark.Reset();
      if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
      const std::int64_t from = at;
      for (std::int64_t seq : seqs)
        if (seq == at + 1) at = seq;
      if (at == from) continue;
      code = set.Bind(1, league).Bind(2, track_id).Bind(3, at).Step();
      set.Reset();
      if (code != SQLITE_DONE) return code;
    }
    return SQLITE_OK;
  }

  int Insert(const std::vector<LoggedRace>& races, int& added) {
    Statement find_track(db_, "SELECT id FROM track WHERE title = ?1 AND table_path = ?2");
    Statement find_driver(db_, "SELECT id FROM driver WHERE name = ?1");
    Statement known(db_, "SELECT 1 FROM race WHERE print_hash = ?1 AND print_length = ?2");
    Statement add_race(db_,
                       "INSERT INTO race(print_hash, print_length, entered, results_time,"
                       " track_id, driver_id, car, team, lap_ms, lap_speed, average_speed, weather,"
                       " place, seq) VALUES(?1, ?2, nullif(?3, 0), nullif(?4, 0), ?5, ?6, ?7, ?8,"
                       " ?9, ?10, ?11, ?12, nullif(?13, 0),"
                       " (SELECT coalesce(max(seq), 0) + 1 FROM race WHERE track_id = ?5))");
    for (Statement* s : {&find_track, &find_driver, &known, &add_race})
      if (s->prepared() != SQLITE_OK) return s->prepared();
    for (const LoggedRace& r : races) {
      // A race logged already, however it was entered, is not logged again.
      int code =
          known.Bind(1, static_cast<std::int64_t>(r.print_hash)).Bind(2, r.print_length).Step();
      known.Reset();
      if (code == SQLITE_ROW) continue;
      if (code != SQLITE_DONE) return code;
      std::int64_t track_id = 0, driver_id = 0;
      find_track.Bind(1, r.track).Bind(2, r.table_path);
      code = IdOf(find_track, "INSERT INTO track(title, table_path) VALUES(?1, ?2)",
                  {&r.track, &r.table_path}, track_id);
      if (code != SQLITE_OK) return code;
      find_driver.Bind(1, r.driver);
      code = IdOf(find_driver, "INSERT INTO driver(name) VALUES(?1)", {&r.driver}, driver_id);
      if (code != SQLITE_OK) return code;
      add_race.Bind(1, static_cast<std::int64_t>(r.print_hash)).Bind(2, r.print_length);
      add_race.Bind(3, r.entered).Bind(4, r.results_time).Bind(5, track_id).Bind(6, driver_id);
      add_race.Bind(7, r.car).Bind(8, r.team).Bind(9, r.lap_ms).Bind(10, r.lap_speed);
      add_race.Bind(11, r.average_speed).Bind(12, r.weather).Bind(13, r.place);
      code = add_race.Step();
      add_race.Reset();
      if (code != SQLITE_DONE) return code;
      added += sqlite3_changes(db_);
    }
    return SQLITE_OK;
  }

  sqlite3* db_;
};

// A file of the log as the system's VFS opens it, behind one that knows
// whether anything was written to it since its last flush. The system's
// file lies right after it.
struct TrackedFile {
  sqlite3_file base;  // its methods: the forwarding ones below
  bool written;
  bool wal;  // the log's write-ahead log
};

// The most of an emptied WAL kept for the commits after it: a run's WAL
// is about 140 KB; one a larger transaction left goes.
constexpr sqlite3_int64 kKeptWalBytes = 1 << 20;

sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TrackedFile*>(f) + 1);
}

// A flush of a file that nothing was written to or cut since its last
// flush that succeeded is skipped: its bytes are on the disk already.
// The checkpoint flushes the WAL before it copies the WAL's pages into
// the log, and the commit that called it has just flushed every one of
// them (synchronous=FULL, one connection: exclusive locking), so that
// flush costs nothing now. The log's own flush, after the copy and
// before the WAL is emptied, and the flush of the WAL's new header
// before the first commit over it, stay.
int TrackedSync(sqlite3_file* f, int flags) {
  auto* t = reinterpret_cast<TrackedFile*>(f);
  if (!t->written) return SQLITE_OK;
  const int code = Real(f)->pMethods->xSync(Real(f), flags);
  if (code == SQLITE_OK) t->written = false;
  return code;
}

sqlite3_io_methods MakeTrackedMethods(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = [](sqlite3_file* f) {
    const int code = Real(f)->pMethods->xClose(Real(f));
    f->pMethods = nullptr;
    return code;
  };
  m.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), p, n, at);
  };
  m.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    reinterpret_cast<TrackedFile*>(f)->written = true;
    return Real(f)->pMethods->xWrite(Real(f), p, n, at);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    auto* t = reinterpret_cast<TrackedFile*>(f);
    t->written = true;
    // The WAL emptied keeps its bytes and loses its header (up to
    // kKeptWalBytes): a WAL without a header holds no page, to SQLite,
    // and the next commit writes a new header, with new salts, and its
    // pages over the old ones, in place, which a flush takes in less than
    // half the time of an append (100 us against 220 here).
    sqlite3_int64 bytes = 0;
    if (t->wal && size == 0 && Real(f)->pMethods->xFileSize(Real(f), &bytes) == SQLITE_OK &&
        bytes <= kKeptWalBytes) {
      static const char kNoHeader[32] = {};
      return bytes < 32 ? SQLITE_OK
                        : Real(f)->pMethods->xWrite(Real(f), kNoHeader, sizeof kNoHeader, 0);
    }
    return Real(f)->pMethods->xTruncate(Real(f), size);
  };
  m.xSync = TrackedSync;
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
  };
  m.xLock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); };
  m.xUnlock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* held) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), held);
  };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
  };
  m.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
  };
  m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
  };
  m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
  };
  m.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
  m.xShmUnmap = [](sqlite3_file* f, int remove) {
    return Real(f)->pMethods->xShmUnmap(Real(f), remove);
  };
  m.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return Real(f)->pMethods->xFetch(Real(f), at, n, p);
  };
  m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), at, p);
  };
  return m;
}

// The methods of each version the system's files may have, 1 to 3.
const sqlite3_io_methods* TrackedMethods(int version) {
  static const sqlite3_io_methods methods[] = {MakeTrackedMethods(1), MakeTrackedMethods(2),
                                               MakeTrackedMethods(3)};
  return &methods[std::clamp(version, 1, 3) - 1];
}

// The system's VFS, each file behind a TrackedFile, and a WAL kept from
// an earlier run (emptied or not) opened without asking to create it, so the system's VFS
// does not flush the folder again at its first flush (the folder was
// flushed once, when the WAL was made): one flush a race the fewer.
sqlite3_vfs* KeptWalVfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    sqlite3_vfs v = *base;
    v.zName = "zel-hisc";
    v.pAppData = base;
    v.szOsFile = static_cast<int>(sizeof(TrackedFile)) + base->szOsFile;
    v.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* out) {
      auto* base = static_cast<sqlite3_vfs*>(self->pAppData);
      int exists = 0;
      // Asked whether it may be written, not whether it exists: to the
      // system's VFS an empty file, as the checkpoint leaves the WAL, does
      // not exist, and its first flush would flush the folder again.
      if ((flags & SQLITE_OPEN_WAL) != 0 && name != nullptr &&
          base->xAccess(base, name, SQLITE_ACCESS_READWRITE, &exists) == SQLITE_OK && exists != 0)
        flags &= ~SQLITE_OPEN_CREATE;
      auto* tracked = reinterpret_cast<TrackedFile*>(file);
      tracked->base.pMethods = nullptr;
      tracked->written = false;
      tracked->wal = (flags & SQLITE_OPEN_WAL) != 0;
      const int code = base->xOpen(base, name, Real(file), flags, out);
      if (Real(file)->pMethods != nullptr)
        tracked->base.pMethods = TrackedMethods(Real(file)->pMethods->iVersion);
      return code;
    };
    return v;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? &vfs : nullptr;
}

// The version of the log's schema, 0 for a log without one yet.
int VersionOf(sqlite3* db, std::int64_t& version) {
  Statement s(db, "PRAGMA user_version");
  if (s.prepared() != SQLITE_OK) return s.prepared();
  if (s.Step() != SQLITE_ROW) return SQLITE_ERROR;
  version = s.Int(0);
  return SQLITE_OK;
}

// Whether the log keeps the drivers' tally.
int TalliedOf(sqlite3* db, bool& tallied) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE name = 'race_tallied'");
  if (s.prepared() != SQLITE_OK) return s.prepared();
  const int code = s.Step();
  tallied = code == SQLITE_ROW;
  return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

// The schema on a new log (or the tally on an older one), or the version
// of an existing one checked: a log with its schema is only read here,
// with no transaction of its own.
int Prepare(sqlite3* db) {
  int code = sqlite3_exec(db, kSettings, nullptr, nullptr, nullptr);
  std::int64_t version = 0;
  if (code == SQLITE_OK) code = VersionOf(db, version);
  bool tallied = false;
  if (code == SQLITE_OK && version == kSchemaVersion) code = TalliedOf(db, tallied);
  if (code != SQLITE_OK || (version == kSchemaVersion && tallied)) return code;
  if (version != 0 && version != kSchemaVersion) return SQLITE_NOTADB;  // a later version
  // Another program may have made it meanwhile: asked again, held.
  code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  code = VersionOf(db, version);
  if (code == SQLITE_OK && version == 0)
    code = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  else if (code == SQLITE_OK && version != kSchemaVersion)
    code = SQLITE_NOTADB;
  if (code == SQLITE_OK) code = TalliedOf(db, tallied);
  if (code == SQLITE_OK && !tallied) code = sqlite3_exec(db, kTally, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return code;
}

}  // namespace

bool LogBuilt() { return true; }

std::unique_ptr<LogStore> OpenLogStore(const std::string& name, bool create, int busy_ms,
                                       LogFailure& failure) {
  failure = {};
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
                    (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3_vfs* vfs = KeptWalVfs();
  int code = sqlite3_open_v2(name.c_str(), &db, flags, vfs != nullptr ? vfs->zName : nullptr);
  // A file this user may not write is opened to read; the log must write.
  if (code == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1) code = SQLITE_READONLY;
  if (code == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_ms);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_hook(db, WalCommitted, nullptr);
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    code = Prepare(db);
  }
  if (code != SQLITE_OK) {
    failure = FailureOf(db, code);
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::make_unique<SqliteLogStore>(db);
}

}  // namespace zh
