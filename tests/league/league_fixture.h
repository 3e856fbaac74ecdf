#ifndef TESTS_LEAGUE_LEAGUE_FIXTURE_H_
#define TESTS_LEAGUE_LEAGUE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "league/league_store.h"
#include "support/postgres_server.h"

namespace zh::test {

// A league of its own on the binary's server, its schema made by its
// owner. Skipped where there is no PostgreSQL server; CI installs one, so
// there a missing server fails.
class LeagueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PostgresServer::Shared(why);
    if (server_ == nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
      GTEST_SKIP() << why;
    }
    database_ = server_->NewLeague(owner_);
    LeagueFailure failure;
    auto owner = Open(owner_);
    ASSERT_TRUE(owner) << "the owner cannot connect";
    int from = -1, to = -1;
    ASSERT_FALSE(owner->Migrate(from, to)) << "the schema could not be made";
  }

  // The connection of a role to this league, as libpq takes it.
  std::string Conninfo(const std::string& role) const {
    std::string conninfo;
    EXPECT_FALSE(CheckConnection(server_->Conninfo(role, database_), conninfo));
    return conninfo;
  }

  std::unique_ptr<LeagueStore> Open(const std::string& role) const {
    LeagueFailure failure;
    auto store = OpenLeagueStore(Conninfo(role), failure);
    EXPECT_TRUE(store) << failure.reason;
    return store;
  }

  // A member added by the owner, with a password; its name, unique on the
  // server.
  std::string AddMember(const std::string& name) {
    const std::string role = database_ + "_" + name;
    bool created = false;
    EXPECT_FALSE(Open(owner_)->AddMember(role, created));
    EXPECT_TRUE(created);
    passwords_[role] = server_->GivePassword(role);
    return role;
  }

  // The output of a SQL statement as the cluster's superuser.
  std::string Admin(const std::string& sql) const {
    std::string out;
    EXPECT_EQ(0, server_->Admin(database_, sql, out)) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  PostgresServer* server_ = nullptr;
  std::string database_, owner_;
  std::map<std::string, std::string> passwords_;  // of the members added
};

// Races told apart by n, on the track given.
inline LoggedRace NumberedRace(int n, const std::string& track = "Laguna Ridge",
                               std::int64_t lap_ms = 0) {
  LoggedRace r;
  r.entered = 1'800'000'000 + n;
  r.results_time = r.entered - 5;
  r.track = track;
  r.table_path = "TRACKS\\LAGUNA.HSC";
  r.driver = "Marco Vidal";
  r.car = "Ferrano 412";
  r.team = "Scuderia V";
  r.lap_ms = lap_ms != 0 ? lap_ms : 70'000 + (n * 7919) % 5000;
  r.lap_speed = "131.077";
  r.average_speed = "127.431";
  r.weather = "Sunny, 24 C";
  r.place = n % 11;
  r.print_length = 2000 + n;
  r.print_hash = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(n + 1);
  return r;
}

inline std::vector<LoggedRace> NumberedRaces(int first, int count,
                                             const std::string& track = "Laguna Ridge") {
  std::vector<LoggedRace> races;
  for (int n = first; n < first + count; ++n) races.push_back(NumberedRace(n, track));
  return races;
}

}  // namespace zh::test

#endif  // TESTS_LEAGUE_LEAGUE_FIXTURE_H_
