// The league on PostgreSQL through libpq: the one file that speaks its
// language. Every value reaches a statement as a bound parameter, sent and
// read in binary, so a name's every byte (NULs included) goes as it is.

#include <libpq-fe.h>
#include <poll.h>

#include <cstring>
#include <set>
#include <utility>

#include "league/league_schema.h"
#include "league/league_store.h"

namespace zh {

namespace {

// PostgreSQL's type OIDs, sent with each parameter so that the server knows how to read its binary
// bytes.
constexpr unsigned kBytea = 17, kInt8 = 20, kText = 25;

// Publishing sends this many races a statement.
constexpr std::size_t kRowsAStatement = 100;

// The race's columns as a member inserts them, and as the reads give them
// back (member and seq before them).
constexpr char kInserted[] =
    "print_length, print_hash, entered, results_time, track, table_path, driver, car, team,"
    " lap_ms, lap_speed, average_speed, weather, place";
// Must equal the number of names in kInserted: Publish numbers its placeholders by it and binds
// that many values a race.
constexpr int kInsertedCount = 14;
constexpr char kRead[] =
    "r.member, r.seq, r.print_length, r.print_hash, r.entered, r.results_time, r.track,"
    " r.table_path, r.driver, r.car, r.team, r.lap_ms, r.lap_speed, r.average_speed, r.weather,"
    " r.place";

// libpq's words, their first line, without what they start with. A
// server's words reach the screen: what would move the cursor or colour
// the terminal is shown as '?'.
std::string FirstLine(const char* words) {
  // The order matters: the line is cut first, then trimmed, and control bytes are replaced last,
  // or a trailing carriage return would end up as a '?'. Bytes from 0x80 up pass unchanged, which
  // keeps UTF-8 text whole.
  std::string line = words != nullptr ? words : "";
  line = line.substr(0, line.find('\n'));
  for (const char* lead : {"ERROR:  ", "FATAL:  "})
    if (line.compare(0, std::strlen(lead), lead) == 0) line.erase(0, std::strlen(lead));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return line.empty() ? "no reason given" : line;
}

// Why a connection could not be had.
LeagueFailure ConnectFailure(const char* words) {
  // A failed connect leaves no result with an SQLSTATE to test, so the kind of failure is told
  // from the words of the message; a line with none of them counts as Unreachable.
  const std::string line = FirstLine(words);
  for (const char* refused : {"authentication", "password", "role", "permission", "pg_hba"})
    if (line.find(refused) != std::string::npos)
      return {LeagueFault::Refused, "the league refused the login (" + line + ")"};
  return {LeagueFault::Unreachable, "the league cannot be reached (" + line + ")"};
}

// A statement's parameters, every one in binary.
class Params {
 public:
  Params& Bytes(const std::string& v) { return Add(v, kBytea); }
  Params& Text(const std::string& v) { return Add(v, kText); }
  // Writes the value big-endian, as the binary format of int8 wants it: 300 becomes six zero
  // bytes, then 01 2c. The unsigned copy makes the shifts well defined for negative values, and -1
  // comes out as eight ff bytes.
  Params& Int8(std::int64_t v) {
    std::string b(8, '\0');
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i, u >>= 8) b[i] = static_cast<char>(u & 0xff);
    return Add(b, kInt8);
  }
  // The empty string only holds the place, so that the three vectors stay in step; Exec sends a
  // null pointer for it, which libpq takes as SQL NULL.
  Params& Null(unsigned type) {
    Add("", type);
    null_.back() = true;
    return *this;
  }
  // A LIMIT of the newest rows; 0 for all of them (LIMIT NULL).
  Params& Limit(std::size_t newest) {
    return newest == 0 ? Null(kInt8) : Int8(static_cast<std::int64_t>(newest));
  }
  int count() const { return static_cast<int>(values_.size()); }

  // The pointers lead into values_, so the Params must live until the call returns; a temporary in
  // the same expression does. The last argument asks for binary results, which Result's readers
  // depend on, and so even statements without parameters go through here when their rows are read.
  PGresult* Exec(PGconn* c, const std::string& sql) const {
    std::vector<const char*> values;
    std::vector<int> lengths, formats(values_.size(), 1);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values.push_back(null_[i] ? nullptr : values_[i].data());
      lengths.push_back(static_cast<int>(values_[i].size()));
    }
    return PQexecParams(c, sql.c_str(), count(), types_.data(), values.data(), lengths.data(),
                        formats.data(), 1);
  }

 private:
  Params& Add(const std::string& v, unsigned type) {
    values_.push_back(v);
    null_.push_back(false);
    types_.push_back(type);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<Oid> types_;
};

// A result, cleared when it goes; its fields in binary.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  PGresult* get() const { return r_; }
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return r_ != nullptr && (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK);
  }
  int rows() const { return PQntuples(r_); }
  bool Null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  // The length comes from libpq and not from a terminator, so NUL bytes inside a value survive.
  std::string Bytes(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col),
                       static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  // An integer of 1, 2, 4 or 8 bytes, big-endian; 0 for NULL.
  std::int64_t Int(int row, int col) const {
    if (Null(row, col)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col));
    const int n = PQgetlength(r_, row, col);
    // Starts from all ones when the top bit is set, which extends the sign of the shorter widths:
    // the single byte fe gives -2, the two bytes 01 2c give 300. A boolean arrives as one byte and
    // reads as 0 or 1.
    std::uint64_t v = n > 0 && (p[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
  }

 private:
  PGresult* r_;
};

// Reads sixteen columns in the exact order of kRead, starting at col; a change to kRead must be
// made here too. Bests passes 1 because its own count comes first.
LeagueRace RaceAt(const Result& r, int row, int col) {
  LeagueRace lr;
  lr.member = r.Bytes(row, col);
  lr.seq = r.Int(row, col + 1);
  LoggedRace& race = lr.race;
  race.print_length = r.Int(row, col + 2);
  // The hash is unsigned here and a signed int8 on the server; Publish casts it the other way, so
  // all 64 bits return as they went.
  race.print_hash = static_cast<std::uint64_t>(r.Int(row, col + 3));
  race.entered = r.Int(row, col + 4);
  race.results_time = r.Int(row, col + 5);
  race.track = r.Bytes(row, col + 6);
  race.table_path = r.Bytes(row, col + 7);
  race.driver = r.Bytes(row, col + 8);
  race.car = r.Bytes(row, col + 9);
  race.team = r.Bytes(row, col + 10);
  race.lap_ms = r.Int(row, col + 11);
  race.lap_speed = r.Bytes(row, col + 12);
  race.average_speed = r.Bytes(row, col + 13);
  race.weather = r.Bytes(row, col + 14);
  race.place = static_cast<int>(r.Int(row, col + 15));
  return lr;
}

// Turns pairs of hexadecimal digits of either case into bytes: "4d6f" gives 4*16+13 and 6*16+15,
// which is "Mo". It expects digits alone, and an odd one at the end is dropped.
std::string Unhex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return bytes;
}

// What a connection does for the store and the listener alike.
class Connection {
 public:
  explicit Connection(PGconn* c) : c_(c) {}
  ~Connection() { PQfinish(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* get() const { return c_; }

  // Called when a result is not ok, or is ok with an unexpected number of rows. The connection is
  // tested first, since a lost one says more than whatever the statement reported. It must run
  // before the next statement, which would replace libpq's error message.
  LeagueFailure FailureOf(const Result& r) const {
    if (PQstatus(c_) != CONNECTION_OK)
      return {LeagueFault::Unreachable,
              "the league's connection was lost (" + FirstLine(PQerrorMessage(c_)) + ")"};
    const char* state =
        r.get() != nullptr ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Stays empty when the statement itself succeeded, as when league.about holds no row; that
    // case falls through to Other with "no reason given".
    const std::string code = state != nullptr ? state : "";
    const std::string words = FirstLine(PQerrorMessage(c_));
    if (code == "42501") return {LeagueFault::Refused, "the league refused it (" + words + ")"};
    // The SQLSTATEs for an undefined table, an invalid schema name and an undefined function: what
    // a database without the league's schema answers.
    if (code == "42P01" || code == "3F000" || code == "42883")
      return {LeagueFault::NoSchema,
              "the league has no schema here: its owner runs"
              " zel-hisc-league --league setup (" +
                  words + ")"};
    return {LeagueFault::Other, "the league failed (" + words + ")"};
  }

  // A statement with no parameter, one or more.
  LeagueFailure Exec(const char* sql) const {
    // PQexec accepts several statements in one string, which PQexecParams does not, so scripts can
    // pass through here. Its rows would come as text, so just the status is used.
    Result r(PQexec(c_, sql));
    return r.ok() ? LeagueFailure{} : FailureOf(r);
  }

 private:
  PGconn* c_;
};

// Rolls back a transaction that did not reach its COMMIT.
class Transaction {
 public:
  explicit Transaction(const Connection& c) : c_(c) { failure_ = c_.Exec("BEGIN"); }
  ~Transaction() {
    if (!done_ && !failure_) c_.Exec("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  const LeagueFailure& begun() const { return failure_; }
  LeagueFailure Commit() {
    // Set before the COMMIT is sent: whatever its outcome, the destructor must not follow it with
    // a ROLLBACK.
    done_ = true;
    return c_.Exec("COMMIT");
  }

 private:
  const Connection& c_;
  LeagueFailure failure_;
  bool done_ = false;
};

// Takes over an open connection from Connect and closes it through c_. Each call waits for the
// server's answer, and since libpq allows one thread at a time on a connection, a store is not to
// be shared between threads without a lock.
class PqLeagueStore final : public LeagueStore {
 public:
  explicit PqLeagueStore(PGconn* c) : c_(c) {}

  LeagueFailure Member(std::string& member) override {
    Result r(Params().Exec(c_.get(), "SELECT session_user::text"));
    if (!r.ok() || r.rows() != 1) return c_.FailureOf(r);
    member = r.Bytes(0, 0);
    return {};
  }

  LeagueFailure Version(int& on_server, int& built) override {
    built = kLeagueVersion;
    return VersionOnServer(on_server);
  }

  LeagueFailure Identity(std::string& id) override {
    Result r(Params().Exec(c_.get(), "SELECT id::text FROM league.about"));
    if (!r.ok() || r.rows() != 1) return c_.FailureOf(r);
    id = r.Bytes(0, 0);
    return {};
  }

  LeagueFailure Migrate(int& from, int& to) override {
    Transaction t(c_);
    if (t.begun()) return t.begun();
    // Two owners at once: the second waits, then finds the schema made.
    if (LeagueFailure f = c_.Exec("SELECT pg_advisory_xact_lock(7427466391)")) return f;
    // Read after the lock is held, so that a version another owner has just committed is seen. The
    // lock belongs to the transaction and goes with its COMMIT or ROLLBACK.
    if (LeagueFailure f = VersionOnServer(from)) return f;
    to = kLeagueVersion;
    if (from > to)
      return {LeagueFault::NoSchema, "the league's schema is of version " + std::to_string(from) +
                                         ", later than this build's " + std::to_string(to)};
    // Entry v takes the schema from version v to v + 1: from 1 to 3 runs kMigrations[1] and then
    // kMigrations[2]. With from equal to to, none runs.
    for (int v = from; v < to; ++v)
      if (LeagueFailure f = c_.Exec(kMigrations[v])) return f;
    // Comes after the migrations because on a new database league.about does not exist before
    // them. A failure at any step rolls back the whole upgrade.
    Result r(Params().Int8(to).Exec(c_.get(), "UPDATE league.about SET version = $1::integer"));
    if (!r.ok()) return c_.FailureOf(r);
    return t.Commit();
  }

  LeagueFailure AddMember(const std::string& name, bool& created) override {
    Result r(Params().Text(name).Exec(c_.get(), "SELECT league.add_member($1::text)"));
    if (!r.ok() || r.rows() != 1) return c_.FailureOf(r);
    created = r.Int(0, 0) != 0;
    return {};
  }

  // Sends the races in groups within one transaction: 250 races make statements of 100, 100 and
  // 50, and a failure in the last undoes them all. An empty list begins and commits with nothing
  // added. The member is not among the columns sent, so the server's side supplies it.
  LeagueFailure Publish(const std::vector<LoggedRace>& races, int& added) override {
    added = 0;
    Transaction t(c_);
    if (t.begun()) return t.begun();
    int n = 0;
    for (std::size_t at = 0; at < races.size(); at += kRowsAStatement) {
      const std::size_t end = std::min(races.size(), at + kRowsAStatement);
      std::string sql = std::string("INSERT INTO league.race(") + kInserted + ") VALUES ";
      Params p;
      for (std::size_t i = at; i < end; ++i) {
        const LoggedRace& r = races[i];
        sql += i > at ? ",(" : "(";
        // Numbers run on from the parameters already bound: the first race takes $1 to $14, the
        // second $15 to $28. They must be written before this race's values are added, since that
        // moves count(). A full group binds 1400, well under the protocol's limit of 65535.
        for (int k = 1; k <= kInsertedCount; ++k)
          sql += "$" + std::to_string(p.count() + k) + (k < kInsertedCount ? "," : ")");
        // The values follow kInserted column by column; the two orders must change together.
        p.Int8(r.print_length).Int8(static_cast<std::int64_t>(r.print_hash));
        p.Int8(r.entered).Int8(r.results_time).Bytes(r.track).Bytes(r.table_path);
        p.Bytes(r.driver).Bytes(r.car).Bytes(r.team).Int8(r.lap_ms).Bytes(r.lap_speed);
        p.Bytes(r.average_speed).Bytes(r.weather).Int8(r.place);
      }
      // A race the league has (this member's, by its print) is left as it is.
      sql += " ON CONFLICT (member, print_length, print_hash) DO NOTHING";
      Result result(p.Exec(c_.get(), sql));
      if (!result.ok()) return c_.FailureOf(result);
      // The server counts the rows really inserted, so races skipped by the conflict clause do not
      // add to n.
      n += std::atoi(PQcmdTuples(result.get()));
    }
    if (LeagueFailure f = t.Commit()) return f;
    // Set after the COMMIT alone, so a failed publish reports 0 even if some of its statements had
    // gone through.
    added = n;
    return {};
  }

  LeagueFailure Tracks(std::vector<std::string>& titles) override {
    titles.clear();
    Result r(Params().Exec(c_.get(),
                           "SELECT track FROM league.standing GROUP BY track"
                           " ORDER BY min(first_seq)"));
    if (!r.ok()) return c_.FailureOf(r);
    for (int i = 0; i < r.rows(); ++i) titles.push_back(r.Bytes(i, 0));
    return {};
  }

  LeagueFailure TopTen(const std::string& track, std::vector<LeagueRace>& laps) override {
    laps.clear();
    // A lap_ms of 0 means no lap time and would otherwise sort as the fastest.
    Result r(Params().Bytes(track).Exec(
        c_.get(), std::string("SELECT ") + kRead +
                      " FROM league.race r WHERE r.track = $1 AND r.lap_ms > 0"
                      " ORDER BY r.lap_ms, r.seq LIMIT 10"));
    if (!r.ok()) return c_.FailureOf(r);
    for (int i = 0; i < r.rows(); ++i) laps.push_back(RaceAt(r, i, 0));
    return {};
  }

  LeagueFailure Bests(const std::string& track, std::vector<LeagueBest>& bests) override {
    bests.clear();
    // The standing holds each member's best race on each track.
    const std::string sql =
        std::string("SELECT s.races, ") + kRead +
        " FROM league.standing s JOIN league.race r ON r.seq = s.best_seq"
        " JOIN (SELECT track, min(first_seq) AS first FROM league.standing GROUP BY track) o"
        " ON o.track = s.track" +
        (track.empty() ? "" : " WHERE s.track = $1") + " ORDER BY o.first, r.lap_ms, r.seq";
    // $1 stands in the text just when a track is given, so it is bound under the same condition.
    Params p;
    if (!track.empty()) p.Bytes(track);
    Result r(p.Exec(c_.get(), sql));
    if (!r.ok()) return c_.FailureOf(r);
    for (int i = 0; i < r.rows(); ++i) {
      LeagueBest& b = bests.emplace_back();
      b.races = static_cast<int>(r.Int(i, 0));
      b.best = RaceAt(r, i, 1);
      b.member = b.best.member;
      b.track = b.best.race.track;
    }
    return {};
  }

  // The inner query takes each member's newest rows, latest first, and the outer one puts them
  // back in order of publishing: of seq 3, 8 and 12 with newest 2 it picks 12 and 8 and returns 8,
  // 12.
  LeagueFailure Series(const std::string& track, std::size_t newest,
                       std::vector<LeagueSeries>& series) override {
    series.clear();
    Params p;
    p.Bytes(track).Limit(newest);
    Result r(p.Exec(c_.get(),
                    "SELECT s.member, l.seq, l.entered, l.lap_ms"
                    " FROM league.standing s CROSS JOIN LATERAL"
                    " (SELECT seq, entered, lap_ms FROM league.race"
                    "  WHERE track = s.track AND member = s.member"
                    "  ORDER BY seq DESC LIMIT $2) l"
                    " WHERE s.track = $1 ORDER BY s.member, l.seq"));
    if (!r.ok()) return c_.FailureOf(r);
    for (int i = 0; i < r.rows(); ++i) {
      const std::string member = r.Bytes(i, 0);
      // Starts a new series when the name changes, which gives one per member only because the
      // rows arrive sorted by member.
      if (series.empty() || series.back().member != member) series.push_back({member, {}});
      series.back().points.push_back({r.Int(i, 1), r.Int(i, 2), r.Int(i, 3)});
    }
    return {};
  }

  LeagueFailure Races(const std::string& track, std::size_t newest,
                      std::vector<LeagueRace>& races) override {
    races.clear();
    Params p;
    p.Bytes(track).Limit(newest);
    Result r(p.Exec(c_.get(), std::string("SELECT ") + kRead +
                                  " FROM league.race r WHERE r.track = $1"
                                  " ORDER BY r.seq DESC LIMIT $2"));
    if (!r.ok()) return c_.FailureOf(r);
    for (int i = 0; i < r.rows(); ++i) races.push_back(RaceAt(r, i, 0));
    return {};
  }

 private:
  // Reports 0 when league.about does not exist. to_regclass answers NULL for a missing table where
  // a plain SELECT would fail, and a failed statement would abort the transaction Migrate calls
  // this in.
  LeagueFailure VersionOnServer(int& version) {
    version = 0;
    Result there(Params().Exec(c_.get(), "SELECT to_regclass('league.about') IS NOT NULL"));
    if (!there.ok() || there.rows() != 1) return c_.FailureOf(there);
    if (there.Int(0, 0) == 0) return {};
    Result r(Params().Exec(c_.get(), "SELECT version::bigint FROM league.about"));
    if (!r.ok() || r.rows() != 1) return c_.FailureOf(r);
    version = static_cast<int>(r.Int(0, 0));
    return {};
  }

  Connection c_;
};

// Owns its connection and has to be given Listen() once before Wait can receive anything;
// OpenLeagueListener does both steps.
class PqLeagueListener final : public LeagueListener {
 public:
  explicit PqLeagueListener(PGconn* c) : c_(c) {}

  // LISTEN takes no bound parameters, so the channel is joined into the text; it is a constant of
  // this program, not input.
  LeagueFailure Listen() { return c_.Exec((std::string("LISTEN ") + kLeagueChannel).c_str()); }

  // Returns at once if news is already there, otherwise sleeps in poll. The list can also be empty
  // before the time is up, when a signal interrupts poll or the server sends something that is not
  // a notification, so callers simply wait again. A negative timeout_ms waits without limit.
  LeagueFailure Wait(int timeout_ms, std::vector<std::string>& tracks) override {
    tracks.clear();
    if (PQconsumeInput(c_.get()) == 0) return Lost();
    // libpq may already have read notifications off the socket, for instance along with a
    // statement's answer. poll would not wake for those, so they are taken before it is called.
    if (!Take(tracks)) {
      pollfd fd{PQsocket(c_.get()), POLLIN, 0};
      if (fd.fd < 0) return Lost();
      if (poll(&fd, 1, timeout_ms) > 0) {
        // A connection closed by the other end also makes the socket readable; this read is what
        // tells it from news.
        if (PQconsumeInput(c_.get()) == 0) return Lost();
        Take(tracks);
      }
    }
    return {};
  }

 private:
  LeagueFailure Lost() {
    return {LeagueFault::Unreachable,
            "the league's connection was lost (" + FirstLine(PQerrorMessage(c_.get())) + ")"};
  }

  // The titles of the news come so far, each once; whether there was any.
  bool Take(std::vector<std::string>& tracks) {
    bool any = false;
    std::set<std::string> seen(tracks.begin(), tracks.end());
    while (PGnotify* n = PQnotifies(c_.get())) {
      any = true;
      // The title is decoded into its own string before PQfreemem releases the payload it came
      // from.
      std::string title = Unhex(n->extra != nullptr ? n->extra : "");
      PQfreemem(n);
      if (seen.insert(title).second) tracks.push_back(std::move(title));
    }
    return any;
  }

  Connection c_;
};

// A word of a key=value connection, quoted as libpq reads it.
std::string QuotedValue(const std::string& v) {
  std::string q = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

// rfind from position 0 can match at the start alone, so a URI further inside a text does not
// count.
bool LooksLikeUri(const std::string& s) {
  return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

// A league that stops answering once connected: a peer gone is found at
// most 5 s on (keepalives after 2 s of quiet, two probes a second apart;
// bytes sent and not acknowledged for 5 s), and a statement the server
// holds is cut at 5 s. Words the player gave stay.
constexpr const char* kBounds[][2] = {{"keepalives", "1"},
                                      {"keepalives_idle", "2"},
                                      {"keepalives_interval", "1"},
                                      {"keepalives_count", "2"},
                                      {"tcp_user_timeout", "5000"}};
// In milliseconds, and in force for the whole session, so the wait for Migrate's lock is bounded
// as well. A listener's Wait is no statement and is not cut by it.
constexpr char kStatementBound[] = "SET statement_timeout = 5000";

// Returns an open, bounded connection that the caller must finish, or null with failure set. It
// appends key=value words, so it needs conninfo in that form, as CheckConnection makes it even
// from a URI.
PGconn* Connect(const std::string& conninfo, LeagueFailure& failure) {
  std::string bounded = conninfo;
  for (const auto& [key, value] : kBounds) {
    const std::string word = std::string(key) + "=";
    // The '=' is part of the search, so keepalives_idle= is not taken for keepalives=, and the
    // word must open the text or follow a space.
    if (bounded.rfind(word, 0) != 0 && bounded.find(" " + word) == std::string::npos)
      bounded += " " + word + value;
  }
  PGconn* c = PQconnectdb(bounded.c_str());
  if (c == nullptr) {
    failure = {LeagueFault::Other, "no memory for the league's connection"};
    return nullptr;
  }
  // libpq returns an object even when the connection failed; it holds the message, which is copied
  // before PQfinish frees it.
  if (PQstatus(c) != CONNECTION_OK) {
    failure = ConnectFailure(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  // The server's notices (one as it shuts a connection down, those of a
  // setup run again) would reach standard error as they came, control
  // bytes and all; what matters comes back as a statement's failure.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  // A session whose time limit could not be set is given up as if it had never connected, so no
  // caller gets an unbounded one.
  PGresult* set = PQexec(c, kStatementBound);
  const bool bounded_ok = PQresultStatus(set) == PGRES_COMMAND_OK;
  PQclear(set);
  if (!bounded_ok) {
    failure = ConnectFailure(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  return c;
}

}  // namespace

bool LeagueBuilt() { return true; }

// Parses the connection without contacting a server, then rebuilds it from the parsed options.
// Whatever form was given, conninfo comes out as quoted key=value words, and it is left empty on
// failure.
LeagueFailure CheckConnection(const std::string& given, std::string& conninfo) {
  conninfo.clear();
  // libpq reads C strings, so anything after a NUL would be dropped unnoticed.
  if (given.empty() || given.find('\0') != std::string::npos)
    return {LeagueFault::Invalid, "the league's connection is empty or cannot be read"};
  // A bare word names a service of the service file.
  const bool word = !LooksLikeUri(given) && given.find('=') == std::string::npos;
  // Quoted, so a service name with spaces stays one value: my league becomes service='my league'.
  const std::string text = word ? "service=" + QuotedValue(given) : given;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  // libpq's words may quote the connection: they are not repeated.
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr)
    return {LeagueFault::Invalid,
            "the league's connection cannot be read: give a service name, a postgresql:// URI"
            " or key=value words"};
  LeagueFailure failure;
  bool timeout = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // The parser lists all the options libpq knows; those the connection did not set have no
    // value.
    if (o->val == nullptr) continue;
    const std::string key = o->keyword, value = o->val;
    if (key == "password" && !value.empty())
      failure = {LeagueFault::Password,
                 "the league's connection holds a password, which is never given on the command"
                 " line: keep it in ~/.pgpass, PGPASSFILE or the service file"};
    // A dbname may itself be a connection, which could hold one.
    if (key == "dbname" && (LooksLikeUri(value) || value.find('=') != std::string::npos))
      failure = {LeagueFault::Invalid, "the league's database name cannot be a connection"};
    if (key == "connect_timeout") timeout = true;
    conninfo += (conninfo.empty() ? "" : " ") + key + "=" + QuotedValue(value);
  }
  PQconninfoFree(options);
  if (failure) {
    // The words gathered so far may include the refused password, so they must not reach the
    // caller.
    conninfo.clear();
    return failure;
  }
  // A league that cannot be reached costs a run this long, no more.
  if (!timeout) conninfo += " connect_timeout=2";
  return {};
}

std::unique_ptr<LeagueStore> OpenLeagueStore(const std::string& conninfo, LeagueFailure& failure) {
  failure = {};
  PGconn* c = Connect(conninfo, failure);
  if (c == nullptr) return nullptr;
  // The store owns the connection from here on.
  return std::make_unique<PqLeagueStore>(c);
}

std::unique_ptr<LeagueListener> OpenLeagueListener(const std::string& conninfo,
                                                   LeagueFailure& failure) {
  failure = {};
  PGconn* c = Connect(conninfo, failure);
  if (c == nullptr) return nullptr;
  auto listener = std::make_unique<PqLeagueListener>(c);
  // Registered before the listener is handed out, so races published after this function returns
  // are announced to it. If it fails, destroying the listener closes the connection.
  failure = listener->Listen();
  if (failure) return nullptr;
  return listener;
}

}  // namespace zh
