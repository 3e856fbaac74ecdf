/*
 * Reads the command line, settles what it asks for and hands over to the mode chosen.
 * CompanionMain calls ReadOptions, which passes each option word to ReadLong or ReadShort; both
 * give what they recognise to Take, which marks it in a Words. Checks that need the whole line,
 * such as options that clash or too many operands, wait for Conclude, which turns the Words into
 * an Options. Usage errors travel as text up to CompanionMain, which prints them; otherwise it
 * moves to the -C directories before a mode starts, since the modes work in the current directory.
 */
#include "run/options.h"

#include <utility>

#include "platform/http_server.h"
#include "platform/platform.h"
#include "league/league_store.h"
#include "log/log_store.h"
#include "run/league_mode.h"
#include "run/log_mode.h"
#include "run/serve.h"
#include "run/show.h"
#include "run/watch.h"

namespace zh {

namespace {

constexpr char kProgram[] = "zel-hisc";

// How an option gets its value: None refuses "=value"; Required takes it after "=" or, failing
// that, from the next word; Optional takes it after "=" only.
enum class Argument { None, Required, Optional };

struct LongOption {
  const char* name;
  char id;
  Argument argument;
};

// The ids 'h' and 'C' are also the short options, so both spellings meet in the same case of Take.
// The other ids are internal: ReadShort refuses "-S" or "-W".
constexpr LongOption kLongOptions[] = {
    {"directory", 'C', Argument::Required}, {"help", 'h', Argument::None},
    {"history", 'Y', Argument::None},       {"html", 'H', Argument::None},
    {"json", 'J', Argument::None},          {"league", 'G', Argument::None},
    {"log", 'L', Argument::Required},       {"serve", 'E', Argument::Optional},
    {"show", 'S', Argument::Optional},      {"version", 'V', Argument::None},
    {"watch", 'W', Argument::None},
};

// "[ADDR]:PORT" into host and port; an empty ADDR keeps host. False for
// anything else.
bool ReadAddress(const std::string& word, std::string& host, int& port) {
  // The last colon, so that those inside a bracketed IPv6 address stay in the address:
  // "[::1]:8437" splits at index 5.
  std::size_t colon = word.rfind(':');
  // The difference counts the colon itself, so at most five digits follow it; number then stays
  // below 100000 and cannot overflow.
  if (colon == std::string::npos || colon + 1 == word.size() || word.size() - colon > 6) return false;
  int number = 0;
  for (std::size_t i = colon + 1; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    number = number * 10 + (word[i] - '0');
  }
  if (number > 65535) return false;
  const std::string address = word.substr(0, colon);
  if (!address.empty() && address.front() == '[' && address.back() != ']') return false;
  // host and port are written only past every check, so a refused word leaves them as they were.
  // Brackets stay in host; ":80" has an empty address and changes the port alone.
  if (colon > 0) host = address;
  port = number;
  return true;
}

// Starts from a fresh Options: nothing read before the error, such as a -C directory, goes along
// with it.
Options Error(std::string message) {
  Options options;
  options.mode = Mode::UsageError;
  options.error = std::move(message);
  return options;
}

// The long option that a word names: itself, or the one option it is a
// prefix of. Null with the error set otherwise.
const LongOption* FindLong(const std::string& name, std::string& error) {
  const LongOption* prefixed = nullptr;
  std::string candidates;
  int count = 0;
  for (const LongOption& o : kLongOptions) {
    if (name == o.name) return &o;
    if (std::string(o.name).compare(0, name.size(), name) == 0) {
      prefixed = &o;
      candidates += std::string(" '--") + o.name + "'";
      ++count;
    }
  }
  // "--he" fits only help and is taken; "--h" fits help, history and html, so the error lists all
  // three. An empty name, from "--=x", is a prefix of every name and ends as ambiguous too.
  if (count == 1) return prefixed;
  error = count == 0 ? "unrecognized option '--" + name + "'"
                     : "option '--" + name + "' is ambiguous; possibilities:" + candidates;
  return nullptr;
}

// The help or the version on standard output: status 1 with a message when
// it is lost (a full disk), 0 when a reader took what it wanted and went.
int Print(const std::string& text) {
  std::string reason;
  OsResult written = WriteStandardOutput(text, reason);
  if (written == OsResult::Ok || written == OsResult::ReaderGone) return 0;
  WriteStandardError(std::string(kProgram) + ": write error: " + reason + "\n");
  return 1;
}

// What the words read so far ask for.
struct Words {
  // While the words are read, Take sets only directories and serve in here; the mode and the rest
  // wait for Conclude.
  Options options;
  bool show = false, watch = false, html = false, json = false, help = false, version = false;
  bool history = false, league = false;
  std::optional<std::string> log;      // --log ACTION
  std::optional<std::string> address;  // --serve=ADDR:PORT
  std::vector<std::string> operands;
  std::string error;  // set by the first word that is wrong
};

// An option's effect; false ends the reading with the help or version.
bool Take(Words& words, char id, const std::optional<std::string>& value) {
  switch (id) {
    case 'C':
      // The value is there by now: ReadLong and ReadShort report a missing one before they would
      // call Take. The same holds for 'L'.
      words.options.directories.push_back(*value);
      break;
    case 'h':
      words.help = true;
      return false;
    case 'V':
      words.version = true;
      return false;
    case 'H':
      words.html = true;
      break;
    case 'J':
      words.json = true;
      break;
    case 'Y':
      words.history = true;
      break;
    case 'G':
      words.league = true;
      break;
    case 'L':
      words.log = *value;
      break;
    case 'S':
      words.show = true;
      // A value after "=" joins the operands, so "--show=X" and "--show X" reach Conclude alike
      // and a second track counts as extra.
      if (value) words.operands.push_back(*value);
      break;
    case 'W':
      words.watch = true;
      break;
    case 'E':
      words.options.serve = true;
      // A repeated --serve without a value keeps the address that an earlier one gave.
      if (value) words.address = *value;
      break;
  }
  return true;
}

// "--name", "--name=value" or "--name value" at arguments[i]; i moves past a
// value taken from the next word. False ends the reading.
bool ReadLong(const std::vector<std::string>& arguments, std::size_t& i, Words& words) {
  const std::string& word = arguments[i];
  std::size_t equals = word.find('=');
  std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const LongOption* o = FindLong(name, words.error);
  if (o == nullptr) return false;
  std::optional<std::string> value;
  if (equals != std::string::npos) value = word.substr(equals + 1);
  if (value && o->argument == Argument::None) {
    words.error = std::string("option '--") + o->name + "' doesn't allow an argument";
    return false;
  }
  // An Optional value is not sought in the next word: in "--show X", X is read as an operand in
  // its turn, and Conclude gives it its meaning.
  if (!value && o->argument == Argument::Required) {
    if (i + 1 == arguments.size()) {
      words.error = std::string("option '--") + o->name + "' requires an argument";
      return false;
    }
    // The next word is the value whatever it looks like, even when it begins with '-'. Moving i
    // keeps ReadOptions from reading it again.
    value = arguments[++i];
  }
  return Take(words, o->id, value);
}

// A cluster of short options at arguments[i] ("-h", "-CDIR", "-C DIR"); i
// moves past a value taken from the next word. False ends the reading.
bool ReadShort(const std::vector<std::string>& arguments, std::size_t& i, Words& words) {
  const std::string& word = arguments[i];
  for (std::size_t j = 1; j < word.size(); ++j) {
    char c = word[j];
    if (c == 'h') {
      if (!Take(words, 'h', std::nullopt)) return false;
    } else if (c == 'C') {
      std::optional<std::string> value;
      // The rest of the cluster is the value as it stands, so "-C=x" names the directory "=x", and
      // no further option can follow C in the same word.
      if (j + 1 < word.size()) {
        value = word.substr(j + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        words.error = "option requires an argument -- 'C'";
        return false;
      }
      return Take(words, 'C', value);
    } else {
      words.error = std::string("invalid option -- '") + c + "'";
      return false;
    }
  }
  return true;
}

// The first pair of options that exclude each other, or nothing.
std::optional<std::string> Clash(const Words& words) {
  // The order of these tests, not that of the command line, decides which clash is told: "--html
  // --json" gets this message although --show is missing as well.
  if (words.html && words.json) return "--html and --json exclude each other";
  if ((words.html || words.json) && !words.show)
    return std::string(words.html ? "--html" : "--json") + " needs --show";
  if (words.show && words.watch) return "--show and --watch exclude each other";
  if (words.show && words.options.serve) return "--show and --serve exclude each other";
  if (words.history && !words.show) return "--history needs --show";
  if (words.log && (words.show || words.watch || words.options.serve)) return "--log goes alone";
  if (words.league && words.log) return "--league and --log exclude each other";
  // With --serve added the pair is allowed: ServeMain then runs the league's board beside the
  // watch.
  if (words.league && words.watch && !words.options.serve)
    return "--league and --watch exclude each other";
  if (words.league && words.history) return "--league and --history exclude each other";
  return std::nullopt;
}

// --league alone: an action and its operands, as many as it takes.
Options LeagueAction(Words words) {
  struct Action {
    const char* name;
    std::size_t operands;
    const char* usage;
  };
  static constexpr Action kActions[] = {
      {"setup", 1, "--league setup CONNECTION"},
      {"add-member", 2, "--league add-member NAME CONNECTION"},
      {"join", 1, "--league join CONNECTION"},
      {"leave", 0, "--league leave"},
      {"publish", 0, "--league publish"},
  };
  std::vector<std::string>& operands = words.operands;
  if (operands.empty())
    return Error("--league needs an action: setup, add-member, join, leave or publish");
  for (const Action& a : kActions) {
    // An action must match in full; unlike a long option, a prefix is not enough.
    if (operands[0] != a.name) continue;
    // The action itself is operands[0], hence the minus 1. "join A B" has 2 where 1 is allowed,
    // and operands[2], "B", is named as the extra one.
    if (operands.size() - 1 < a.operands) return Error(std::string("usage: ") + a.usage);
    if (operands.size() - 1 > a.operands)
      return Error("extra operand '" + operands[a.operands + 1] + "'");
    Options& options = words.options;
    options.mode = Mode::League;
    options.league = true;
    options.league_action = a.name;
    options.league_operands.assign(operands.begin() + 1, operands.end());
    return options;
  }
  return Error("'" + operands[0] +
               "' is not setup, add-member, join, leave or publish, for --league");
}

// The options that the words, all read without an error, ask for.
Options Conclude(Words words) {
  // Comes before the clash checks, so "--html --help" shows the help although --html lacks its
  // --show.
  if (words.help || words.version) {
    Options shown;
    shown.mode = words.help ? Mode::Help : Mode::Version;
    return shown;
  }
  if (auto clash = Clash(words)) return Error(*clash);
  Options& options = words.options;
  std::vector<std::string>& operands = words.operands;
  // The serve's address, as an operand of its own when no "=" gave it.
  if (options.serve && !words.address && !operands.empty()) {
    // Clash has refused --show with --serve, so no track can be mistaken for the address. The word
    // is then erased, or the operand count below would reject it.
    words.address = operands.front();
    operands.erase(operands.begin());
  }
  // "::1:8437" could be "::1" and 8437, or "::1:8437" and no port.
  if (words.address && words.address->find(':') != words.address->rfind(':') &&
      words.address->front() != '[')
    return Error("'" + *words.address +
                 "' is ambiguous: write an IPv6 address in brackets, as in '[::1]:8437'");
  // An empty address, from "--serve=", has no colons to differ in the test above and is refused
  // here.
  if (words.address && !ReadAddress(*words.address, options.host, options.port))
    return Error("'" + *words.address + "' is not [ADDRESS]:PORT");
  // Clash has refused --league with --watch alone or with --log, so what is left can only be an
  // action. It must leave before the count below, which would reject the action's operands.
  const bool league_alone = words.league && !words.show && !options.serve;
  if (league_alone) return LeagueAction(std::move(words));
  options.league = words.league;
  // Only --show takes an operand here. A stray word with no option, as in "zel-hisc x", is
  // therefore an error and does not start a run.
  std::size_t allowed = words.show ? 1 : 0;
  if (operands.size() > allowed) return Error("extra operand '" + operands[allowed] + "'");
  if (words.log) {
    if (*words.log != "start" && *words.log != "stop")
      return Error("'" + *words.log + "' is not start or stop, for --log");
    options.mode = Mode::Log;
    options.log_start = *words.log == "start";
  } else if (words.show) {
    options.mode = Mode::Show;
    options.history = words.history;
    options.form = words.html ? ShowForm::Html : words.json ? ShowForm::Json : ShowForm::Screen;
    if (!operands.empty()) options.track = operands[0];
  } else if (words.watch) {
    // Tested before serve: with both given the mode is Watch and options.serve stays true, by
    // which CompanionMain knows the pair.
    options.mode = Mode::Watch;
  } else if (options.serve) {
    options.mode = Mode::Serve;
  }
  return options;
}

}  // namespace

Options ReadOptions(const std::vector<std::string>& arguments) {
  Words words;
  bool options_end = false;
  bool going = true;
  for (std::size_t i = 0; going && i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A lone "-" and an empty word are operands, as is everything after "--", even "/?".
    if (options_end || word.size() < 2 || word[0] != '-') {
      if (!options_end && word == "/?") {
        going = Take(words, 'h', std::nullopt);
      } else {
        words.operands.push_back(word);
      }
    } else if (word == "--") {
      options_end = true;
    } else {
      going = word[1] == '-' ? ReadLong(arguments, i, words) : ReadShort(arguments, i, words);
    }
    // The readers return false for help, version and errors alike; only the text tells an error
    // apart. Testing it after each word reports the first error, and what follows --help is never
    // read.
    if (!words.error.empty()) return Error(words.error);
  }
  return Conclude(std::move(words));
}

// What this build has: one without a server does not offer --serve.
std::string UsageText() {
  const bool serve = HttpServerBuilt();
  const bool log = LogBuilt();
  std::string text = "Usage: zel-hisc [-C DIR] [--show [TRACK]";
  text += log ? " [--history]" : "";
  text += " [--html | --json] | --watch]\n";
  // The second synopsis line is begun only when a server or a log gives it something to hold.
  if (serve || log) {
    text += "               ";
    text += serve ? " [--serve [[ADDR]:PORT]]" : "";
    text += log ? " [--log start|stop]" : "";
    text += LeagueBuilt() ? " [--league ...]" : "";
    text += "\n";
  }
  text +=
      "Keeps the top-ten lap tables of the racing simulation in the current directory.\n"
      "With no argument (or only -C DIR, or \"--\"), enters the race in results.txt\n"
      "and shows the track's table.\n"
      "\n"
      "  -C DIR            run in DIR as if started there\n"
      "      --show [TRACK]\n"
      "                    show every track's table, or TRACK's; writes nothing\n"
      "      --html        with --show: one self-contained HTML page\n"
      "      --json        with --show: the tables as JSON\n";
  if (log) text += "      --history     with --show: the races of the race log, newest first\n"
                      "                    (with --html: charts, and each driver's bests)\n";
  text +=
      "      --watch       enter each new results.txt as the simulation writes it;\n"
      "                    q or Ctrl-C ends the watch\n";
  if (serve) {
    text +=
        "      --serve [[ADDR]:PORT]\n"
        "                    serve the tables live over HTTP, read-only, on\n"
        "                    127.0.0.1:8437 unless ADDR:PORT is given (0.0.0.0:8437\n"
        "                    for the network); with --watch, both in one process\n";
  }
  if (log) {
    text +=
        "      --log start|stop\n"
        "                    start the race log (ZEL-HISC.DB), which keeps every race\n"
        "                    entered from then on, or stop it, keeping the file\n";
  }
  if (LeagueBuilt()) {
    text +=
        "      --league setup CONNECTION | add-member NAME CONNECTION\n"
        "                    the league's owner: make or upgrade its schema on the\n"
        "                    PostgreSQL server; add a member, a role of its own\n"
        "      --league join CONNECTION | publish | leave\n"
        "                    join a league (a service name or a postgresql:// URI,\n"
        "                    no password: ~/.pgpass has it) and publish every race\n"
        "                    of the log to it; publish what waits; leave it\n"
        "      --league      with --show or --serve: the joined league's board, a top\n"
        "                    ten per track across the members, their bests and\n"
        "                    charts; read-only\n";
  }
  text +=
      "  -h, --help        show this help and exit\n"
      "      --version     show the version and exit\n";
  return text;
}

// ZH_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time.
std::string VersionText() { return std::string(kProgram) + " " ZH_VERSION "\n"; }

std::optional<int> CompanionMain(const std::vector<std::string>& arguments) {
  Options options = ReadOptions(arguments);
  // These modes end before any change of directory, so "-C missing --help" still shows the help.
  switch (options.mode) {
    case Mode::Help:
      return Print(UsageText());
    case Mode::Version:
      return Print(VersionText());
    case Mode::UsageError:
      WriteStandardError(std::string(kProgram) + ": " + options.error + "\nTry '" + kProgram +
                         " --help' for more information.\n");
      return 2;
    default:
      break;
  }
  // Each move starts where the last one ended: "-C a -C b" runs in a/b. A failure gives status 2,
  // like a usage error, and earlier moves are not undone.
  for (const std::string& directory : options.directories) {
    std::string reason;
    if (ChangeDirectory(directory, reason) != OsResult::Ok) {
      WriteStandardError(std::string(kProgram) + ": cannot change to '" + directory +
                         "': " + reason + "\n");
      return 2;
    }
  }
  if (options.mode == Mode::Log) return LogMain(options);
  if (options.mode == Mode::League) return LeagueMain(options);
  if (options.mode == Mode::Show) return ShowMain(options);
  // A watch with --serve goes to ServeMain, which starts the watch itself with the server at its
  // side; the WatchMain below is for a watch alone.
  if (options.mode == Mode::Serve || (options.mode == Mode::Watch && options.serve))
    return ServeMain(options);
  if (options.mode == Mode::Watch) return WatchMain();
  return std::nullopt;
}

}  // namespace zh
