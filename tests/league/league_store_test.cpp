// The league's store on a real PostgreSQL server: the owner's setup, a
// member's publishing, each race once, the board's reads, the news of new
// laps, and what the database itself refuses a member. Also the checks of
// a connection, and the log's marks of what it published, which need no
// server.

#include "league/league_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "league/league_fixture.h"
#include "league/league_schema.h"
#include "log/log_store.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using test::NumberedRace;
using test::NumberedRaces;

TEST(LeagueConnectionTest, APasswordIsRefusedWithoutBeingRepeated) {
  if (!LeagueBuilt()) GTEST_SKIP() << "built without the league";
  const char* with_password[] = {
      "postgresql://ann:Tr0ub4dor-pw@db.example/league",
      "postgres://ann:Tr0ub4dor-pw@db.example:5433/league?sslmode=require",
      "postgresql://ann@db.example/league?password=Tr0ub4dor-pw",
      "host=db.example user=ann password=Tr0ub4dor-pw dbname=league",
      "host=db.example dbname='postgresql://ann:Tr0ub4dor-pw@elsewhere/league'",
  };
  for (const char* given : with_password) {
    SCOPED_TRACE(given);
    std::string conninfo = "unchanged";
    const LeagueFailure f = CheckConnection(given, conninfo);
    EXPECT_TRUE(f);
    EXPECT_EQ(std::string::npos, f.reason.find("Tr0ub4dor")) << f.reason;
    EXPECT_EQ("", conninfo);
  }
}

TEST(LeagueConnectionTest, WhatLibpqIsGiven) {
  if (!LeagueBuilt()) GTEST_SKIP() << "built without the league";
  const struct {
    const char* given;
    const char* conninfo;  // nullptr: refused as unreadable
  } cases[] = {
      {"postgresql://ann@db.example/league?sslmode=verify-full",
       "user='ann' dbname='league' host='db.example' sslmode='verify-full' connect_timeout=2"},
      {"connect_timeout=7 host=db.example", "connect_timeout='7' host='db.example'"},
      // A bare word is a service of the service file, quoted as it is.
      {"friday league's", "service='friday league\\'s' connect_timeout=2"},
      {"host='unterminated", nullptr},
      {"postgresql://[::1/league", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string conninfo;
    const LeagueFailure f = CheckConnection(c.given, conninfo);
    if (c.conninfo == nullptr) {
      EXPECT_EQ(LeagueFault::Invalid, f.fault) << f.reason;
      continue;
    }
    EXPECT_FALSE(f) << f.reason;
    EXPECT_EQ(c.conninfo, conninfo);
  }
}

// The log's marks of what it published, each league's apart.
TEST(LeagueMarksTest, TheLogRemembersWhatEachLeagueHas) {
  test::TempDir dir;
  const std::string name = dir.Abs("ZEL-HISC.DB");
  LogFailure failure;
  auto log = OpenLogStore(name, true, 200, failure);
  if (failure.fault == LogFault::NotBuilt) GTEST_SKIP() << "built without the log";
  ASSERT_TRUE(log) << failure.reason;
  int added = 0;
  std::vector<LoggedRace> races = NumberedRaces(0, 3, "Laguna Ridge");
  for (const LoggedRace& r : NumberedRaces(3, 2, "Circuit")) races.push_back(r);
  ASSERT_FALSE(log->Add(races, added));
  std::vector<LoggedRace> waiting;
  ASSERT_FALSE(log->Unpublished("league-a", 0, waiting));
  ASSERT_EQ(5u, waiting.size());
  // A track's races in the order logged, every field as logged.
  EXPECT_EQ(races[0].print_hash, waiting[0].print_hash);
  EXPECT_EQ(races[2].print_hash, waiting[2].print_hash);
  EXPECT_EQ(races[4].track, waiting[4].track);
  EXPECT_EQ(races[4].table_path, waiting[4].table_path);
  EXPECT_EQ(races[4].lap_ms, waiting[4].lap_ms);
  EXPECT_EQ(races[4].entered, waiting[4].entered);
  EXPECT_EQ(races[4].weather, waiting[4].weather);

  ASSERT_FALSE(log->MarkPublished("league-a", {waiting[0], waiting[3]}));
  ASSERT_FALSE(log->MarkPublished("league-a", {waiting[0]}));  // once is enough
  // A race beyond one not marked stays unmarked: marks follow the order
  // the races were logged in, track by track.
  ASSERT_FALSE(log->MarkPublished("league-a", {waiting[2]}));
  log.reset();
  log = OpenLogStore(name, false, 200, failure);
  ASSERT_TRUE(log) << failure.reason;
  ASSERT_FALSE(log->Unpublished("league-a", 0, waiting));
  std::vector<std::int64_t> left;
  for (const LoggedRace& r : waiting) left.push_back(r.print_length);
  EXPECT_EQ((std::vector<std::int64_t>{races[1].print_length, races[2].print_length,
                                       races[4].print_length}),
            left);
  ASSERT_FALSE(log->Unpublished("league-a", 1, waiting));
  EXPECT_EQ(1u, waiting.size());
  ASSERT_FALSE(log->Unpublished("league-b", 0, waiting));
  EXPECT_EQ(5u, waiting.size());
}

class LeagueStoreTest : public test::LeagueFixture {};

TEST_F(LeagueStoreTest, SetupIsVersionedAndAMemberIsARoleOfItsOwn) {
  auto owner = Open(owner_);
  int from = -1, to = -1;
  ASSERT_FALSE(owner->Migrate(from, to));
  EXPECT_EQ(kLeagueVersion, from);  // made by SetUp, nothing left to do
  EXPECT_EQ(kLeagueVersion, to);
  const std::string ann = AddMember("ann");
  bool created = true;
  ASSERT_FALSE(owner->AddMember(ann, created));
  EXPECT_FALSE(created);
  auto member = Open(ann);
  std::string name, id, again;
  ASSERT_FALSE(member->Member(name));
  EXPECT_EQ(ann, name);
  int on_server = 0, built = 0;
  ASSERT_FALSE(member->Version(on_server, built));
  EXPECT_EQ(built, on_server);
  ASSERT_FALSE(member->Identity(id));
  ASSERT_FALSE(owner->Identity(again));
  EXPECT_EQ(id, again);
  EXPECT_EQ(36u, id.size());

  // A role of the server that is no member reads nothing.
  const std::string stranger = database_ + "_stranger";
  Admin("CREATE ROLE " + stranger + " LOGIN");
  server_->GivePassword(stranger);
  std::vector<LeagueRace> laps;
  EXPECT_EQ(LeagueFault::Refused, Open(stranger)->TopTen("Laguna Ridge", laps).fault);
  // The server's words reach the screen without what would drive the
  // terminal (the refused role's name, here).
  const std::string ghost = database_ + "_ghost\x1b[2J";
  std::ofstream(server_->PassFile(), std::ios::app)
      << test::PostgresServer::PassLine(ghost, "not-a-password");
  LeagueFailure refused;
  EXPECT_FALSE(OpenLeagueStore(Conninfo(ghost), refused));
  EXPECT_EQ(LeagueFault::Refused, refused.fault) << refused.reason;
  EXPECT_NE(std::string::npos, refused.reason.find("_ghost?[2J")) << refused.reason;
  // Nor may a member make members.
  EXPECT_TRUE(member->AddMember(database_ + "_mallory", created));
  EXPECT_EQ("0",
            Admin("SELECT count(*) FROM pg_roles WHERE rolname = '" + database_ + "_mallory'"));
}

TEST_F(LeagueStoreTest, EachRaceIsPublishedOnceByMemberAndPrint) {
  const std::string ann = AddMember("ann"), bob = AddMember("bob");
  auto a = Open(ann), b = Open(bob);
  int added = -1;
  ASSERT_FALSE(a->Publish(NumberedRaces(0, 250), added));
  EXPECT_EQ(250, added);
  // Again, with more: only the new ones are added.
  ASSERT_FALSE(a->Publish(NumberedRaces(0, 300), added));
  EXPECT_EQ(50, added);
  // The same results raced on another member's machine are that member's.
  ASSERT_FALSE(b->Publish(NumberedRaces(0, 10), added));
  EXPECT_EQ(10, added);
  EXPECT_EQ(ann + "|300\n" + bob + "|10",
            Admin("SELECT member, count(*) FROM league.race GROUP BY member ORDER BY member"));
  EXPECT_EQ(ann + "|300\n" + bob + "|10",
            Admin("SELECT member, races FROM league.standing ORDER BY member"));
}

// A league that takes the connection and then holds a publish (here its
// table locked by another session) does not keep the run: the statement
// is cut, and the publish fails with a line.
TEST_F(LeagueStoreTest, APublishTheLeagueHoldsIsCut) {
  const std::string ann = AddMember("ann");
  auto a = Open(ann);
  ASSERT_TRUE(a);
  std::thread holder([this] {
    std::string out;
    server_->Admin(database_,
                   "BEGIN; LOCK TABLE league.race IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(600);",
                   out);
  });
  const std::string held =
      "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
      " WHERE c.relname = 'race' AND l.mode = 'AccessExclusiveLock' AND l.granted";
  for (int i = 0; i < 3000 && Admin(held) != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int added = -1;
  const LeagueFailure failure = a->Publish(NumberedRaces(0, 3), added);
  Admin(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
      " WHERE query LIKE '%pg_sleep(600)%' AND pid <> pg_backend_pid()");
  holder.join();
  EXPECT_TRUE(failure);
  EXPECT_FALSE(failure.reason.empty());
  EXPECT_EQ("0", Admin("SELECT count(*) FROM league.race"));
}

TEST_F(LeagueStoreTest, TheBoardReadsTopTenBestsAndSeries) {
  const std::string ann = AddMember("ann"), bob = AddMember("bob");
  auto a = Open(ann), b = Open(bob);
  int added = 0;
  // Laps on Laguna: ann 72.0, 70.5, 71.0, then 0 (no time) and bob 70.5,
  // 69.0; one of each on Circuit, first published by bob.
  ASSERT_FALSE(b->Publish({NumberedRace(100, "Circuit", 90'000)}, added));
  ASSERT_FALSE(a->Publish({NumberedRace(1, "Laguna", 72'000), NumberedRace(2, "Laguna", 70'500),
                           NumberedRace(3, "Laguna", 71'000)},
                          added));
  LoggedRace untimed = NumberedRace(4, "Laguna");
  untimed.lap_ms = 0;
  ASSERT_FALSE(a->Publish({untimed}, added));
  ASSERT_FALSE(
      b->Publish({NumberedRace(5, "Laguna", 70'500), NumberedRace(6, "Laguna", 69'000)}, added));
  ASSERT_FALSE(a->Publish({NumberedRace(7, "Circuit", 91'000)}, added));
  // Twelve more slow laps of bob's: the top ten stops at ten.
  std::vector<LoggedRace> slow;
  for (int n = 10; n < 22; ++n) slow.push_back(NumberedRace(n, "Laguna", 80'000 + n));
  ASSERT_FALSE(b->Publish(slow, added));

  std::vector<std::string> tracks;
  ASSERT_FALSE(a->Tracks(tracks));
  EXPECT_EQ((std::vector<std::string>{"Circuit", "Laguna"}), tracks);

  std::vector<LeagueRace> top;
  ASSERT_FALSE(a->TopTen("Laguna", top));
  ASSERT_EQ(10u, top.size());
  auto lap = [](const LeagueRace& r) { return r.member + " " + std::to_string(r.race.lap_ms); };
  // Of the two 70.5 laps, ann's was published first.
  EXPECT_EQ(bob + " 69000", lap(top[0]));
  EXPECT_EQ(ann + " 70500", lap(top[1]));
  EXPECT_EQ(bob + " 70500", lap(top[2]));
  EXPECT_EQ(ann + " 71000", lap(top[3]));
  EXPECT_EQ(ann + " 72000", lap(top[4]));
  EXPECT_EQ(bob + " 80010", lap(top[5]));
  EXPECT_EQ(bob + " 80014", lap(top[9]));
  EXPECT_EQ(NumberedRace(6).print_hash, top[0].race.print_hash);
  EXPECT_EQ("Marco Vidal", top[0].race.driver);

  std::vector<LeagueBest> bests;
  ASSERT_FALSE(b->Bests("", bests));
  std::vector<std::string> shown;
  for (const LeagueBest& best : bests)
    shown.push_back(best.track + " " + best.member + " " + std::to_string(best.best.race.lap_ms) +
                    " of " + std::to_string(best.races));
  EXPECT_EQ(
      (std::vector<std::string>{"Circuit " + bob + " 90000 of 1", "Circuit " + ann + " 91000 of 1",
                                "Laguna " + bob + " 69000 of 14", "Laguna " + ann + " 70500 of 4"}),
      shown);
  ASSERT_FALSE(b->Bests("Circuit", bests));
  EXPECT_EQ(2u, bests.size());

  std::vector<LeagueSeries> series;
  ASSERT_FALSE(a->Series("Laguna", 0, series));
  ASSERT_EQ(2u, series.size());
  EXPECT_EQ(ann, series[0].member);
  std::vector<std::int64_t> laps;
  for (const LeaguePoint& p : series[0].points) laps.push_back(p.lap_ms);
  EXPECT_EQ((std::vector<std::int64_t>{72'000, 70'500, 71'000, 0}), laps);
  EXPECT_EQ(NumberedRace(1).entered, series[0].points[0].entered);
  EXPECT_LT(series[0].points[0].seq, series[0].points[1].seq);
  EXPECT_EQ(14u, series[1].points.size());
  // The newest of each member, still oldest first.
  ASSERT_FALSE(a->Series("Laguna", 2, series));
  ASSERT_EQ(2u, series[0].points.size());
  EXPECT_EQ(71'000, series[0].points[0].lap_ms);
  EXPECT_EQ(80'021, series[1].points[1].lap_ms);

  std::vector<LeagueRace> newest;
  ASSERT_FALSE(a->Races("Laguna", 3, newest));
  ASSERT_EQ(3u, newest.size());
  EXPECT_EQ(80'021, newest[0].race.lap_ms);
  EXPECT_EQ(80'019, newest[2].race.lap_ms);
  ASSERT_FALSE(a->Races("Laguna", 0, newest));
  EXPECT_EQ(18u, newest.size());
}

TEST_F(LeagueStoreTest, HostileNamesComeBackAsTheyWere) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string names[] = {"o'brien", "x'; DROP TABLE league.race; --", "\"quoted\" \\",
                               "Zo\xc3\xab %I %s $1"};
  int n = 0;
  for (const std::string& hostile : names) {
    SCOPED_TRACE(hostile);
    const std::string role = AddMember(hostile);
    auto member = Open(role);
    ASSERT_TRUE(member);
    std::string name;
    ASSERT_FALSE(member->Member(name));
    EXPECT_EQ(role, name);
    LoggedRace race = NumberedRace(n++);
    race.track = std::string("Lag\0una '; DROP TABLE league.standing; --", 40);
    race.driver = every_byte;
    race.car = hostile;
    race.team = std::string("\0\0", 2);
    race.weather = "";
    int added = 0;
    ASSERT_FALSE(member->Publish({race}, added));
    EXPECT_EQ(1, added);
    std::vector<LeagueRace> newest;
    ASSERT_FALSE(member->Races(race.track, 1, newest));
    ASSERT_EQ(1u, newest.size());
    const LeagueRace& back = newest[0];
    EXPECT_EQ(role, back.member);
    EXPECT_EQ(race.track, back.race.track);
    EXPECT_EQ(race.driver, back.race.driver);
    EXPECT_EQ(race.car, back.race.car);
    EXPECT_EQ(race.team, back.race.team);
    EXPECT_EQ("", back.race.weather);
    EXPECT_EQ(race.print_hash, back.race.print_hash);
  }
  EXPECT_EQ("4", Admin("SELECT count(*) FROM league.race"));
  EXPECT_EQ("4", Admin("SELECT sum(races) FROM league.standing"));
}

// What a member may do with psql and its own credentials: read every
// race, insert its own; nothing else.
TEST_F(LeagueStoreTest, TheDatabaseLetsAMemberWriteUnderItsOwnNameOnly) {
  const std::string ann = AddMember("ann"), bob = AddMember("bob");
  int added = 0;
  ASSERT_FALSE(Open(ann)->Publish(NumberedRaces(0, 3), added));
  const std::string before =
      Admin("SELECT member, print_hash, lap_ms FROM league.race ORDER BY seq");
  const std::string values =
      "1, 2, 0, 0, 'T'::bytea, 'P'::bytea, 'D'::bytea, ''::bytea, ''::bytea, 1, ''::bytea,"
      " ''::bytea, ''::bytea, 1";
  const std::string columns =
      "print_length, print_hash, entered, results_time, track, table_path, driver, car, team,"
      " lap_ms, lap_speed, average_speed, weather, place";
  const std::string refused[] = {
      "INSERT INTO league.race(member, " + columns + ") VALUES ('" + ann + "', " + values + ")",
      "SET ROLE league_member; INSERT INTO league.race(member, " + columns + ") VALUES ('" + ann +
          "', " + values + ")",
      "UPDATE league.race SET lap_ms = 1 WHERE member = '" + ann + "'",
      "DELETE FROM league.race WHERE member = '" + ann + "'",
      "DELETE FROM league.race",
      "TRUNCATE league.race",
      "INSERT INTO league.race(" + columns +
          ") SELECT print_length, print_hash, entered,"
          " results_time, track, table_path, driver, car, team, 1, lap_speed, average_speed,"
          " weather, place FROM league.race ON CONFLICT (member, print_length, print_hash)"
          " DO UPDATE SET lap_ms = 1",
      "UPDATE league.standing SET best_ms = 1",
      "INSERT INTO league.standing VALUES ('T', '" + bob + "', 1, 1, 1, 1)",
      "DELETE FROM league.standing",
      "UPDATE league.about SET version = 0",
      "SELECT league.add_member('" + database_ + "_mallory')",
      "ALTER TABLE league.race DISABLE ROW LEVEL SECURITY",
      "DROP TABLE league.race",
  };
  for (const std::string& sql : refused) {
    SCOPED_TRACE(sql);
    std::string out;
    EXPECT_NE(0, server_->Psql(bob, database_, sql, out)) << out;
    EXPECT_TRUE(out.find("permission denied") != std::string::npos ||
                out.find("must be owner") != std::string::npos)
        << out;
  }
  EXPECT_EQ(before, Admin("SELECT member, print_hash, lap_ms FROM league.race ORDER BY seq"));
  EXPECT_EQ("0",
            Admin("SELECT count(*) FROM pg_roles WHERE rolname = '" + database_ + "_mallory'"));
  // Bob's own insert, with the same credentials, goes in, and as bob.
  std::string out;
  EXPECT_EQ(0,
            server_->Psql(bob, database_,
                          "INSERT INTO league.race(" + columns + ") VALUES (" + values + ")", out))
      << out;
  EXPECT_EQ(bob, Admin("SELECT member FROM league.race WHERE print_hash = 2"));
  EXPECT_EQ("4", Admin("SELECT count(*) FROM league.race"));
}

TEST_F(LeagueStoreTest, AListenerHearsOfEachTrackWithNewLaps) {
  const std::string ann = AddMember("ann");
  LeagueFailure failure;
  auto listener = OpenLeagueListener(Conninfo(ann), failure);
  ASSERT_TRUE(listener) << failure.reason;
  std::vector<std::string> tracks{"left over"};
  ASSERT_FALSE(listener->Wait(0, tracks));
  EXPECT_TRUE(tracks.empty());
  auto member = Open(ann);
  int added = 0;
  std::vector<LoggedRace> races = NumberedRaces(0, 20, "Laguna");
  races.push_back(NumberedRace(50, std::string("C\0te", 4)));
  ASSERT_FALSE(member->Publish(races, added));
  // One publish, one word of news for each of its tracks.
  std::vector<std::string> heard;
  for (int i = 0; i < 100 && heard.size() < 2; ++i) {
    ASSERT_FALSE(listener->Wait(1000, tracks));
    heard.insert(heard.end(), tracks.begin(), tracks.end());
  }
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ((std::vector<std::string>{std::string("C\0te", 4), "Laguna"}), heard);
  // Repeats add nothing, so there is no news of them.
  ASSERT_FALSE(member->Publish(races, added));
  EXPECT_EQ(0, added);
  ASSERT_FALSE(member->Publish({NumberedRace(60, "Circuit")}, added));
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(listener->Wait(1000, tracks));
    if (!tracks.empty()) break;
  }
  EXPECT_EQ(std::vector<std::string>{"Circuit"}, tracks);
}

}  // namespace
}  // namespace zh
