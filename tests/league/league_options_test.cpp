// The --league options: an action and its operands alone, or the board's
// flag beside --show and --serve.

#include <gtest/gtest.h>

#include "run/options.h"

namespace zh {
namespace {

using Args = std::vector<std::string>;

TEST(LeagueOptionsTest, ActionsBoardAndErrors) {
  static const struct {
    Args arguments;
    Mode mode;
    const char* action;  // with Mode::League
    Args operands;
    const char* error;
  } cases[] = {
      {{"--league", "setup", "friday"}, Mode::League, "setup", {"friday"}, ""},
      {{"--league", "add-member", "ann", "friday"},
       Mode::League,
       "add-member",
       {"ann", "friday"},
       ""},
      {{"join", "postgresql://ann@db/league", "--league"},
       Mode::League,
       "join",
       {"postgresql://ann@db/league"},
       ""},
      {{"-C", "sim", "--league", "publish"}, Mode::League, "publish", {}, ""},
      {{"--leag", "leave"}, Mode::League, "leave", {}, ""},
      {{"--show", "--league"}, Mode::Show, "", {}, ""},
      {{"--show", "Oval", "--league", "--json"}, Mode::Show, "", {}, ""},
      {{"--serve", "--league"}, Mode::Serve, "", {}, ""},
      {{"--league"},
       Mode::UsageError,
       "",
       {},
       "--league needs an action: setup, add-member, join, leave or publish"},
      {{"--league", "join"}, Mode::UsageError, "", {}, "usage: --league join CONNECTION"},
      {{"--league", "add-member", "ann"},
       Mode::UsageError,
       "",
       {},
       "usage: --league add-member NAME CONNECTION"},
      {{"--league", "leave", "now"}, Mode::UsageError, "", {}, "extra operand 'now'"},
      {{"--league", "drop"},
       Mode::UsageError,
       "",
       {},
       "'drop' is not setup, add-member, join, leave or publish, for --league"},
      {{"--league=join"}, Mode::UsageError, "", {}, "option '--league' doesn't allow an argument"},
      {{"--l"},
       Mode::UsageError,
       "",
       {},
       "option '--l' is ambiguous; possibilities: '--league' '--log'"},
      {{"--league", "--log", "start"},
       Mode::UsageError,
       "",
       {},
       "--league and --log exclude each other"},
      {{"--league", "--watch"},
       Mode::UsageError,
       "",
       {},
       "--league and --watch exclude each other"},
      {{"--show", "--history", "--league"},
       Mode::UsageError,
       "",
       {},
       "--league and --history exclude each other"},
  };
  for (const auto& c : cases) {
    std::string named;
    for (const std::string& a : c.arguments) named += "[" + a + "]";
    SCOPED_TRACE(named);
    const Options o = ReadOptions(c.arguments);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.error, o.error);
    if (c.mode == Mode::UsageError) continue;
    EXPECT_TRUE(o.league);
    EXPECT_EQ(c.action, o.league_action);
    EXPECT_EQ(c.operands, o.league_operands);
  }
  EXPECT_FALSE(ReadOptions({"--show"}).league);
  EXPECT_EQ("Oval", ReadOptions({"--show", "Oval", "--league"}).track.value_or(""));
}

}  // namespace
}  // namespace zh
