// The command line: how arguments are read, and that no argument but -C
// (and "--", which ends the options) ever leads to a run.

#include "run/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

using Args = std::vector<std::string>;

// The arguments as a case's name: each in brackets, blanks seen.
std::string Named(const Args& arguments) {
  // Brackets keep the boundaries visible in a failure message: {"-C", "sim"} becomes "[-C][sim]",
  // a lone empty argument becomes "[]", and an empty list stays "".
  std::string named;
  for (const std::string& a : arguments) named += "[" + a + "]";
  return named;
}

// Each row is read by itself and its mode, error line, form and track compared. The rows pin down
// precedence as well as spelling: "--he" is enough for --help, while "--h" also begins --history
// and --html and is refused. Arguments count from left to right within a cluster, so "-hx" is help
// but "-xh" fails at the x. Help also wins over a stray operand before it and over an unknown
// option after it.
TEST(ReadOptionsTest, ModesAndErrors) {
  static const struct {
    Args arguments;
    Mode mode;
    // Compared in Show rows alone; elsewhere Screen just fills the column, as in the row where
    // --html without --show is an error.
    ShowForm form;
    // Null expects an optional without a value, which is not the same as a track with an empty
    // name.
    const char* track;  // null: none
    // Compared in every row, so a row that reads well carries "" and thereby checks that no error
    // line is left behind.
    const char* error;  // the usage error's line, when the mode is UsageError
  } cases[] = {
      {{}, Mode::Run, ShowForm::Screen, nullptr, ""},
      {{"--help"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"-h"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"/?"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"--he"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"stray", "--help"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"--help", "--bogus"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"--version"}, Mode::Version, ShowForm::Screen, nullptr, ""},
      {{"--show"}, Mode::Show, ShowForm::Screen, nullptr, ""},
      {{"--show", "Oval"}, Mode::Show, ShowForm::Screen, "Oval", ""},
      {{"Oval", "--show"}, Mode::Show, ShowForm::Screen, "Oval", ""},
      {{"--show=Oval Speedway"}, Mode::Show, ShowForm::Screen, "Oval Speedway", ""},
      {{"--show", "--", "-x"}, Mode::Show, ShowForm::Screen, "-x", ""},
      {{"--show", "--html"}, Mode::Show, ShowForm::Html, nullptr, ""},
      {{"--json", "--show", "Oval"}, Mode::Show, ShowForm::Json, "Oval", ""},
      {{"--watch"}, Mode::Watch, ShowForm::Screen, nullptr, ""},
      {{"-C", "sim"}, Mode::Run, ShowForm::Screen, nullptr, ""},
      // "--" alone is no argument at all, as GNU tools read it.
      {{"--"}, Mode::Run, ShowForm::Screen, nullptr, ""},
      {{"-C", "sim", "--"}, Mode::Run, ShowForm::Screen, nullptr, ""},
      {{"-Csim", "--watch"}, Mode::Watch, ShowForm::Screen, nullptr, ""},
      {{"--directory=sim", "--show"}, Mode::Show, ShowForm::Screen, nullptr, ""},
      {{"--bogus"}, Mode::UsageError, ShowForm::Screen, nullptr, "unrecognized option '--bogus'"},
      {{"stray"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand 'stray'"},
      {{""}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand ''"},
      {{"-"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand '-'"},
      {{"--", "--help"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand '--help'"},
      {{"-x"}, Mode::UsageError, ShowForm::Screen, nullptr, "invalid option -- 'x'"},
      {{"-hx"}, Mode::Help, ShowForm::Screen, nullptr, ""},
      {{"-xh"}, Mode::UsageError, ShowForm::Screen, nullptr, "invalid option -- 'x'"},
      {{"-C"}, Mode::UsageError, ShowForm::Screen, nullptr, "option requires an argument -- 'C'"},
      {{"--directory"},
       Mode::UsageError,
       ShowForm::Screen,
       nullptr,
       "option '--directory' requires an argument"},
      {{"--watch=1"},
       Mode::UsageError,
       ShowForm::Screen,
       nullptr,
       "option '--watch' doesn't allow an argument"},
      {{"--h"},
       Mode::UsageError,
       ShowForm::Screen,
       nullptr,
       "option '--h' is ambiguous; possibilities: '--help' '--history' '--html'"},
      {{"--show", "A", "B"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand 'B'"},
      {{"--show=A", "B"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand 'B'"},
      {{"--watch", "now"}, Mode::UsageError, ShowForm::Screen, nullptr, "extra operand 'now'"},
      {{"--html"}, Mode::UsageError, ShowForm::Screen, nullptr, "--html needs --show"},
      {{"--show", "--html", "--json"},
       Mode::UsageError,
       ShowForm::Screen,
       nullptr,
       "--html and --json exclude each other"},
      {{"--show", "--watch"},
       Mode::UsageError,
       ShowForm::Screen,
       nullptr,
       "--show and --watch exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Named(c.arguments));
    Options o = ReadOptions(c.arguments);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.error, o.error);
    // Form and track are compared for Show alone, so a wrong value left in them by another mode
    // would not be noticed here.
    if (c.mode == Mode::Show) {
      EXPECT_EQ(c.form, o.form);
      EXPECT_EQ(c.track != nullptr, o.track.has_value());
      // EXPECT_EQ does not stop the test, so the optional is tested again before it is
      // dereferenced; a missing track then fails one check and the remaining rows still run.
      if (c.track != nullptr && o.track) {
        EXPECT_EQ(c.track, *o.track);
      }
    }
  }
}

// --serve's address is optional: after "=", or as the one operand it may
// take, in the GNU manner of --show's track.
TEST(ReadOptionsTest, TheRaceLogAndItsHistory) {
  static const struct {
    Args arguments;
    Mode mode;
    // One column serves two fields, chosen by the row's mode: log_start for Log and history for
    // Show. For {"--log=stop"} false means log_start must be false; in UsageError rows it is not
    // compared.
    bool start_or_history;  // --log start, or --show --history
    const char* error;
  } cases[] = {
      {{"--log", "start"}, Mode::Log, true, ""},
      {{"--log=stop"}, Mode::Log, false, ""},
      {{"-C", "sim", "--log", "stop"}, Mode::Log, false, ""},
      {{"--show", "--history"}, Mode::Show, true, ""},
      {{"--show", "--hi", "Oval", "--json"}, Mode::Show, true, ""},
      {{"--log"}, Mode::UsageError, false, "option '--log' requires an argument"},
      {{"--log", "begin"}, Mode::UsageError, false, "'begin' is not start or stop, for --log"},
      {{"--log", "start", "now"}, Mode::UsageError, false, "extra operand 'now'"},
      {{"--log", "start", "--watch"}, Mode::UsageError, false, "--log goes alone"},
      {{"--log", "stop", "--show"}, Mode::UsageError, false, "--log goes alone"},
      {{"--history"}, Mode::UsageError, false, "--history needs --show"},
      {{"--show", "--history", "--html"}, Mode::Show, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Named(c.arguments));
    Options o = ReadOptions(c.arguments);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.error, o.error);
    // The mode picks the field that the shared column is held against; a row with any other mode
    // has just its mode and error compared.
    if (c.mode == Mode::Log) {
      EXPECT_EQ(c.start_or_history, o.log_start);
    }
    if (c.mode == Mode::Show) {
      EXPECT_EQ(c.start_or_history, o.history);
    }
  }
}

TEST(ReadOptionsTest, ServeAndItsAddress) {
  static const struct {
    Args arguments;
    Mode mode;
    // The host is expected as it was typed: "[::1]" keeps its brackets and "LOCALHOST" its
    // capitals.
    const char* host;
    int port;
    const char* error;
  } cases[] = {
      {{"--serve"}, Mode::Serve, "127.0.0.1", 8437, ""},
      {{"--serve", ":9000"}, Mode::Serve, "127.0.0.1", 9000, ""},
      {{"--serve=0.0.0.0:8437"}, Mode::Serve, "0.0.0.0", 8437, ""},
      {{"--serve", "[::1]:80"}, Mode::Serve, "[::1]", 80, ""},
      {{"--se", "localhost:0"}, Mode::Serve, "localhost", 0, ""},
      {{"--watch", "--serve"}, Mode::Watch, "127.0.0.1", 8437, ""},
      {{":8000", "--serve", "--watch"}, Mode::Watch, "127.0.0.1", 8000, ""},
      {{"-Csim", "--serve=:1"}, Mode::Serve, "127.0.0.1", 1, ""},
      {{"--serve", "8437"}, Mode::UsageError, "", 0, "'8437' is not [ADDRESS]:PORT"},
      {{"--serve=host:"}, Mode::UsageError, "", 0, "'host:' is not [ADDRESS]:PORT"},
      {{"--serve", ":65536"}, Mode::UsageError, "", 0, "':65536' is not [ADDRESS]:PORT"},
      {{"--serve", ":1x"}, Mode::UsageError, "", 0, "':1x' is not [ADDRESS]:PORT"},
      {{"--serve", ":80", ":81"}, Mode::UsageError, "", 0, "extra operand ':81'"},
      {{"--serve", "::1"},
       Mode::UsageError,
       "",
       0,
       "'::1' is ambiguous: write an IPv6 address in brackets, as in '[::1]:8437'"},
      {{"--serve=::1:9000"},
       Mode::UsageError,
       "",
       0,
       "'::1:9000' is ambiguous: write an IPv6 address in brackets, as in '[::1]:8437'"},
      {{"--serve", "[::1:9000"}, Mode::UsageError, "", 0, "'[::1:9000' is not [ADDRESS]:PORT"},
      {{"--serve", "LOCALHOST:80"}, Mode::Serve, "LOCALHOST", 80, ""},
      {{"--serve=:80", ":81"}, Mode::UsageError, "", 0, "extra operand ':81'"},
      {{"--show", "--serve"}, Mode::UsageError, "", 0, "--show and --serve exclude each other"},
      {{"--s"},
       Mode::UsageError,
       "",
       0,
       "option '--s' is ambiguous; possibilities: '--serve' '--show'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Named(c.arguments));
    Options o = ReadOptions(c.arguments);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.error, o.error);
    // In usage errors the host "" and port 0 are fillers and are not compared. The other rows
    // expect serve to be set even when the mode is Watch, since --watch and --serve may go
    // together and the mode then names the watch.
    if (c.mode != Mode::UsageError) {
      EXPECT_TRUE(o.serve);
      EXPECT_EQ(c.host, o.host);
      EXPECT_EQ(c.port, o.port);
    }
  }
}

// The three spellings, "-C a", "-Cb" and "--directory c", add to one list in the order given; a
// later one does not replace an earlier one.
TEST(ReadOptionsTest, DirectoriesInTurn) {
  EXPECT_EQ(Args({"a", "b", "c"}),
            ReadOptions({"-C", "a", "-Cb", "--directory", "c", "--show"}).directories);
}

// A copy of the example simulation directory: the bytes of every file.
class CommandLineTest : public ::testing::Test {
 protected:
  // Runs before each test, and once more by hand in DirectoryOptionRunsThere. The copy has no
  // overwrite option, so files already present make it fail: "sim" has to be removed before a
  // second call.
  void SetUp() override {
    std::filesystem::copy(SOURCE_DIR "/examples/sim", dir_.Abs("sim"),
                          std::filesystem::copy_options::recursive);
  }
  // Keyed by file name, so comparing two snapshots shows a file added, a file removed and a
  // changed byte alike. It covers the whole temporary directory, not "sim" alone.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& f : dir_.Files()) files[f] = dir_.Read(f);
    return files;
  }
  // Starts the tool in a directory named relative to the temporary one, so a relative -C in the
  // arguments is resolved from there.
  test::ToolRun Run(const Args& arguments, const std::string& where = "sim") {
    test::ToolOptions options;
    options.arguments = arguments;
    return test::RunTool(dir_.Abs(where), options);
  }
  // The test framework builds a new fixture object for each test, so no test sees the files
  // another one changed.
  test::TempDir dir_;
};

// Help, version and every usage error print and end, touching no file: the
// race is not entered, however often they are tried.
TEST_F(CommandLineTest, NoArgumentButDirectoryRuns) {
  const std::string usage = UsageText();
  const std::string try_help = "Try 'zel-hisc --help' for more information.\n";
  static const struct {
    Args arguments;
    int status;
    bool usage_out;           // the usage on standard output
    const char* error_start;  // what standard error begins with
  } cases[] = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"/?"}, 0, true, ""},
      {{"--version"}, 0, false, ""},
      {{"--bogus"}, 2, false, "zel-hisc: unrecognized option '--bogus'\n"},
      {{"stray"}, 2, false, "zel-hisc: extra operand 'stray'\n"},
      {{"-x"}, 2, false, "zel-hisc: invalid option -- 'x'\n"},
      {{"--show", "--watch"}, 2, false, "zel-hisc: --show and --watch exclude each other\n"},
      {{"-C", "missing"}, 2, false, "zel-hisc: cannot change to 'missing': "},
  };
  // Taken once, ahead of all the rows, and compared once after them: a change made by any of the
  // repeated runs would still show at the end.
  const auto before = Snapshot();
  for (const auto& c : cases) {
    // Safe to index because no row here has an empty argument list; it names the first argument
    // alone, so the last row is traced as "-C".
    SCOPED_TRACE(c.arguments[0]);
    for (int time = 0; time < 3; ++time) {
      test::ToolRun run = Run(c.arguments);
      EXPECT_EQ(c.status, run.status);
      if (c.usage_out) {
        EXPECT_EQ(usage, run.output);
      }
      if (c.arguments[0] == "--version") {
        EXPECT_EQ("zel-hisc " ZH_VERSION "\n", run.output);
      }
      if (c.status == 2) {
        EXPECT_EQ("", run.output);
        // A find that returns 0 means that standard error begins with the expected text. For "-C
        // missing" no more than this is checked, because the reason after the colon is not spelled
        // out in the table.
        EXPECT_EQ(0u, run.error.find(c.error_start)) << run.error;
        // The remaining errors are compared whole: for "stray" that is the operand line followed
        // by the hint to try --help, and nothing after it.
        if (c.arguments[0] != "-C") {
          EXPECT_EQ(c.error_start + try_help, run.error);
        }
      } else {
        EXPECT_EQ("", run.error);
      }
    }
  }
  EXPECT_EQ(before, Snapshot());
}

// -C DIR is a run in DIR: its files change there, and nothing appears in
// the directory it was started in.
TEST_F(CommandLineTest, DirectoryOptionRunsThere) {
  // Made before the first snapshot and left empty, so that any file the second run leaves in its
  // starting directory makes the last comparison fail.
  dir_.MakeDir("elsewhere");
  const auto before = Snapshot();
  // The reference run: started inside "sim" with no arguments, it gives the output and the files
  // that the run through -C must reproduce.
  test::ToolRun plain = test::RunTool(dir_.Abs("sim"));
  const auto after_plain = Snapshot();
  // An ASSERT, because if the plain run changed nothing, the comparison at the end would also pass
  // for a -C run that did nothing.
  ASSERT_NE(before, after_plain);  // the race was entered
  // The second run must start from the same bytes as the first, so the changed copy is deleted and
  // a new one made. Without this it would work on results the first run had already entered.
  std::filesystem::remove_all(dir_.Abs("sim"));
  SetUp();
  test::ToolRun moved = Run({"-C", "../sim"}, "elsewhere");
  EXPECT_EQ(0, moved.status);
  EXPECT_EQ(plain.output, moved.output);
  // Equal snapshots show both halves at once: "sim" changed just as in the plain run, and
  // "elsewhere" gained no file.
  EXPECT_EQ(after_plain, Snapshot());
}

}  // namespace
}  // namespace zh
