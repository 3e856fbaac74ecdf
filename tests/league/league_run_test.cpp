// The built tool in a league: joining, each run publishing its race once,
// offline runs that publish later, members at once, a server restarted in
// the middle of a publish, and a member who tries to write as another.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "league/league_fixture.h"
#include "log/log_store.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

using test::NumberedRaces;

constexpr char kTable[] = "TRACKS/COTE.HSC";

class LeagueRunTest : public test::LeagueFixture {
 protected:
  // The tool in dir with the server's password file.
  test::ToolRun Tool(const test::TempDir& dir, std::vector<std::string> arguments,
                     const std::string& passfile = "") const {
    test::ToolOptions options;
    options.arguments = std::move(arguments);
    options.environment = {"PGPASSFILE=" + (passfile.empty() ? server_->PassFile() : passfile)};
    options.timeout_seconds = 300;
    return test::RunTool(dir.path(), options);
  }

  // The example's simulation directory with the race log started.
  void Example(const test::TempDir& dir) const {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", dir.path(),
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(0, Tool(dir, {"--log", "start"}).status);
  }

  // A log of the races given, made as the log makes one.
  static void LogOf(const test::TempDir& dir, const std::vector<LoggedRace>& races) {
    LogFailure failure;
    auto log = OpenLogStore(dir.Abs("ZEL-HISC.DB"), true, 200, failure);
    ASSERT_TRUE(log) << failure.reason;
    int added = 0;
    ASSERT_FALSE(log->Add(races, added));
    ASSERT_EQ(static_cast<int>(races.size()), added);
  }

  void Join(const test::TempDir& dir, const std::string& member) const {
    const test::ToolRun run = Tool(dir, {"--league", "join", server_->Conninfo(member, database_)});
    ASSERT_EQ(0, run.status) << run.error;
    EXPECT_NE(std::string::npos, run.output.find("Joined the league as " + member + ".\n"))
        << run.output;
  }

  std::string Count(const std::string& where = "true") const {
    return Admin("SELECT count(*) FROM league.race WHERE " + where);
  }
  // How many races the league holds more than once: none ever.
  std::string Twice() const {
    return Admin(
        "SELECT count(*) FROM (SELECT 1 FROM league.race GROUP BY member, print_length,"
        " print_hash HAVING count(*) > 1) t");
  }
};

TEST_F(LeagueRunTest, AJoinPublishesTheLogThenEachRunItsRaceOnce) {
  const std::string ann = AddMember("ann");
  test::TempDir dir, plain;
  Example(dir);
  std::filesystem::copy(SOURCE_DIR "/examples/sim", plain.path(),
                        std::filesystem::copy_options::recursive);
  Join(dir, ann);
  EXPECT_EQ("6", Count("member = '" + ann + "'"));  // the laps the log took in from the tables
  const test::ToolRun run = Tool(dir, {});
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_EQ(std::string::npos, run.output.find("published")) << run.output;
  EXPECT_EQ("7", Count());
  EXPECT_EQ("71508", Admin("SELECT lap_ms FROM league.race WHERE print_length > 0"));
  // The table is the one a run without a league writes.
  test::RunTool(plain.path());
  EXPECT_EQ(plain.Read(kTable), dir.Read(kTable));
  // The same results again: nothing more.
  EXPECT_EQ(0, Tool(dir, {}).status);
  EXPECT_EQ("Published 0 races.\n", Tool(dir, {"--league", "publish"}).output);
  EXPECT_EQ("7", Count());
  // The connection is kept as given; no password is kept anywhere.
  EXPECT_EQ(0u, dir.Read("ZEL-HISC.LGE").find(server_->Conninfo(ann, database_) + "\n"));
  for (const std::string& file : dir.Files())
    EXPECT_EQ(std::string::npos, dir.Read(file).find(passwords_[ann])) << file;

  const test::ToolRun left = Tool(dir, {"--league", "leave"});
  EXPECT_EQ(0, left.status) << left.error;
  EXPECT_FALSE(dir.Exists("ZEL-HISC.LGE"));
  EXPECT_EQ("7", Count());
}

TEST_F(LeagueRunTest, RacesRunOfflineArriveOnceWhenTheServerIsBack) {
  const std::string ann = AddMember("ann");
  test::TempDir dir;
  Example(dir);
  Join(dir, ann);
  const std::string results = dir.Read("results.txt");
  ASSERT_TRUE(server_->Stop());
  for (int i = 1; i <= 3; ++i) {
    // Results of another race: the same lines, another print.
    dir.Write("results.txt", results + std::string(i, '\n'));
    const std::string table = dir.Read(kTable);
    const test::ToolRun run = Tool(dir, {});
    EXPECT_EQ(0, run.status) << run.error;
    EXPECT_NE(table, dir.Read(kTable)) << "the lap is entered all the same";
    EXPECT_NE(std::string::npos, run.output.find("Not published: the league cannot be reached ("))
        << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("; " + std::to_string(i) + (i == 1 ? " race" : " races") +
                              " wait in the log for the next run."))
        << run.output;
  }
  ASSERT_TRUE(server_->Start());
  // The next run (its race one of the three) publishes every one of them.
  const test::ToolRun run = Tool(dir, {});
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_NE(std::string::npos,
            run.output.find("Published to the league, with 2 races that waited for it."))
      << run.output;
  EXPECT_EQ("9", Count());
  EXPECT_EQ("0", Twice());
  EXPECT_EQ("Published 0 races.\n", Tool(dir, {"--league", "publish"}).output);
}

// zel-hisc itself, static, has no league: in a joined directory its run
// enters the lap, says so, and leaves the race in the log for the build
// with the league.
TEST_F(LeagueRunTest, TheBuildWithoutTheLeagueLeavesTheRaceWaiting) {
  const std::string ann = AddMember("ann");
  test::TempDir dir;
  Example(dir);
  Join(dir, ann);
  dir.Write("results.txt", dir.Read("results.txt") + "\n");
  test::ToolOptions without;
  without.wrapper = {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", STATIC_TOOL_PATH};
  without.environment = {"PGPASSFILE=" + server_->PassFile()};
  const std::string table = dir.Read(kTable);
  const test::ToolRun run = test::RunTool(dir.path(), without);
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_NE(table, dir.Read(kTable));
  EXPECT_NE(std::string::npos, run.output.find("this build of zel-hisc has no league"))
      << run.output;
  EXPECT_EQ("6", Count());
  EXPECT_EQ("Published 1 race.\n", Tool(dir, {"--league", "publish"}).output);
  EXPECT_EQ("7", Count());
}

TEST_F(LeagueRunTest, ThreeMembersPublishAThousandRacesEachAtOnce) {
  std::vector<std::string> members;
  std::vector<std::unique_ptr<test::TempDir>> dirs;
  for (const char* name : {"ann", "bob", "cy"}) {
    members.push_back(AddMember(name));
    dirs.push_back(std::make_unique<test::TempDir>());
    // The same races on every machine, in ten tracks.
    std::vector<LoggedRace> races;
    for (int t = 0; t < 10; ++t)
      for (const LoggedRace& r : NumberedRaces(t * 100, 100, "Track " + std::to_string(t)))
        races.push_back(r);
    LogOf(*dirs.back(), races);
  }
  std::vector<test::ToolRun> runs(3);
  std::vector<std::thread> at_once;
  for (int i = 0; i < 3; ++i)
    at_once.emplace_back([&, i] {
      runs[i] = Tool(*dirs[i], {"--league", "join", server_->Conninfo(members[i], database_)});
    });
  for (std::thread& t : at_once) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, runs[i].status) << runs[i].error;
    EXPECT_NE(std::string::npos, runs[i].output.find("Published 1000 races of the race log."))
        << runs[i].output;
  }
  EXPECT_EQ("3000", Count());
  EXPECT_EQ("0", Twice());
  EXPECT_EQ("30", Admin("SELECT count(*) FROM league.standing WHERE races = 100"));
}

TEST_F(LeagueRunTest, AServerRestartedInTheMiddleOfAPublishLosesNothingAndRepeatsNothing) {
  const std::string ann = AddMember("ann");
  test::TempDir dir;
  Join(dir, ann);  // before there is a log: nothing published yet
  // Two batches, a track each: the first goes in, the second waits for a
  // lock held on its track's standing until the server stops.
  std::vector<LoggedRace> races = NumberedRaces(0, 1000, "First");
  for (const LoggedRace& r : NumberedRaces(1000, 1000, "Second")) races.push_back(r);
  LogOf(dir, races);
  Admin("INSERT INTO league.standing VALUES ('Second'::bytea, '" + ann + "', 0, 0, NULL, NULL)");
  std::string held_out;
  std::thread holder([&] {
    server_->Admin(database_,
                   "SELECT 1 FROM league.standing WHERE track = 'Second'::bytea FOR UPDATE;"
                   " SELECT pg_sleep(600)",
                   held_out);
  });
  test::ToolRun cut;
  std::thread publisher([&] { cut = Tool(dir, {"--league", "publish"}); });
  const bool waits = test::Eventually([&] {
    std::string out;
    server_->Admin(database_,
                   "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + ann +
                       "' AND wait_event_type = 'Lock'",
                   out);
    return out == "1\n";
  });
  EXPECT_TRUE(waits) << "the publish never came to wait";
  EXPECT_EQ("1000", Count());
  ASSERT_TRUE(server_->Stop());
  ASSERT_TRUE(server_->Start());
  publisher.join();
  holder.join();
  EXPECT_EQ(1, cut.status) << cut.output;
  EXPECT_NE(std::string::npos, cut.error.find("Not published: the league's connection was lost"))
      << cut.error;
  // The next publish takes the second batch; the first is marked in the log.
  const test::ToolRun next = Tool(dir, {"--league", "publish"});
  EXPECT_EQ(0, next.status) << next.error;
  EXPECT_EQ("Published 1000 races.\n", next.output);
  EXPECT_EQ("2000", Count());
  EXPECT_EQ("0", Twice());
  EXPECT_EQ("Published 0 races.\n", Tool(dir, {"--league", "publish"}).output);
}

TEST_F(LeagueRunTest, AMemberCannotPublishAsAnother) {
  const std::string ann = AddMember("ann"), bob = AddMember("bob");
  // Bob's machine knows bob's password alone.
  test::TempDir keys;
  keys.Write("pgpass", test::PostgresServer::PassLine(bob, passwords_[bob]));
  keys.Chmod("pgpass", 0600);
  const std::string passfile = keys.Abs("pgpass");
  test::TempDir dir;
  Example(dir);
  const test::ToolRun as_ann =
      Tool(dir, {"--league", "join", server_->Conninfo(ann, database_)}, passfile);
  EXPECT_EQ(1, as_ann.status);
  EXPECT_NE(std::string::npos, as_ann.error.find("the league refused the login")) << as_ann.error;
  EXPECT_FALSE(dir.Exists("ZEL-HISC.LGE"));
  // Joined as bob, the file then changed to name ann: refused too.
  ASSERT_EQ(0, Tool(dir, {"--league", "join", server_->Conninfo(bob, database_)}, passfile).status);
  const std::string joined = dir.Read("ZEL-HISC.LGE");
  dir.Write("ZEL-HISC.LGE", server_->Conninfo(ann, database_) + joined.substr(joined.find('\n')));
  dir.Write("results.txt", dir.Read("results.txt") + "\n");
  const test::ToolRun run = Tool(dir, {}, passfile);
  EXPECT_EQ(0, run.status) << run.error;
  EXPECT_NE(std::string::npos, run.output.find("the league refused the login")) << run.output;
  EXPECT_EQ("0", Count("member = '" + ann + "'"));
  EXPECT_EQ("6", Count("member = '" + bob + "'"));
}

// The joined file is written as every file of the tool: beneath the start
// directory, never through a link that leads elsewhere.
TEST_F(LeagueRunTest, TheJoinedFileIsNeverWrittenThroughALink) {
  const std::string ann = AddMember("ann");
  test::TempDir dir, elsewhere;
  elsewhere.Write("target", "kept\n");
  std::filesystem::create_symlink(elsewhere.Abs("target"), dir.Abs("ZEL-HISC.LGE"));
  const test::ToolRun run = Tool(dir, {"--league", "join", server_->Conninfo(ann, database_)});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.error.find("ZEL-HISC.LGE is not an ordinary file")) << run.error;
  EXPECT_EQ("kept\n", elsewhere.Read("target"));
}

TEST(LeagueJoinTest, AConnectionWithAPasswordIsRefusedAndNeverShown) {
  if (!LeagueBuilt()) GTEST_SKIP() << "built without the league";
  test::TempDir dir;
  for (const char* given : {"postgresql://ann:Tr0ub4dor-pw@127.0.0.1:1/league",
                            "host=127.0.0.1 port=1 password=Tr0ub4dor-pw"}) {
    test::ToolOptions options;
    options.arguments = {"--league", "join", given};
    const test::ToolRun run = test::RunTool(dir.path(), options);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.error.find("holds a password")) << run.error;
    EXPECT_EQ(std::string::npos, (run.output + run.error).find("Tr0ub4dor"));
    EXPECT_EQ(std::vector<std::string>{}, dir.Files());
  }
}

}  // namespace
}  // namespace zh
