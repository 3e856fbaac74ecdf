// The live leaderboard (--serve) served by the built tool on loopback: its
// routes against the view's own output, a race reaching open event streams,
// and hostile, malformed and slow clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "log/log_store.h"
#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/serve_built.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zh {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kExample = SOURCE_DIR "/examples/sim";

// How long a test waits for what normally comes within a second or much
// less: a deadline for a fault, never a measure (bench/serve_load.py
// measures the delays).
constexpr milliseconds kPatience(30000);

// Waits until done() holds; false when the deadline passed first.
template <typename Condition>
bool WaitFor(Condition done, milliseconds limit = kPatience) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A client's socket on loopback; -1 when it cannot connect.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close before it has read all
    at += static_cast<std::size_t>(n);
  }
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads into got until the server closes the connection (true), or until
// stop(got) holds or the time is up (false).
template <typename Stop>
bool ReadUntil(int fd, std::string& got, milliseconds limit, Stop stop) {
  const auto end = Clock::now() + limit;
  while (!stop(got)) {
    pollfd p = {fd, POLLIN, 0};
    int left = MillisecondsLeft(end);
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

// What arrives until the server closes the connection or the time is up.
std::string ReadUntilClosed(int fd, milliseconds limit = milliseconds(5000)) {
  std::string got;
  ReadUntil(fd, got, limit, [](const std::string&) { return false; });
  return got;
}

// What arrives until the end of the reply's head (or the connection's).
std::string ReadHead(int fd, milliseconds limit = kPatience) {
  std::string got;
  ReadUntil(fd, got, limit,
            [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
  return got;
}

Reply Parse(const std::string& raw) {
  Reply reply;
  std::size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    reply.headers[name] = value;
  }
  reply.body = raw.substr(end + 4);
  return reply;
}

// Sends the raw request and reads the reply to the connection's end.
Reply Exchange(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return Reply{};
  SendAll(fd, request);
  Reply reply = Parse(ReadUntilClosed(fd));
  ::close(fd);
  return reply;
}

Reply Get(int port, const std::string& target, const std::string& method = "GET") {
  return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Connection: close\r\n\r\n");
}

// The resident memory of a process, in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The CPU time a process has used, in clock ticks (user and system).
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// Raises the descriptors this process may hold, for a thousand clients;
// false when the system allows too few.
bool RaiseDescriptorLimit() {
  rlimit files;
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur >= 1100;
}

// An event stream held open: events as they come.
struct Stream {
  int fd = -1;
  std::string got;
  bool closed = false;
  ~Stream() {
    if (fd >= 0) ::close(fd);
  }
  // Reads what waits; true when an event with that data has come.
  bool Has(const std::string& data) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    closed = closed || n == 0;
    return got.find("\ndata: " + data + "\n\n") != std::string::npos;
  }
  // Waits for an event with that data until the deadline; false when it
  // did not come, or the server closed the stream.
  bool Await(const std::string& data, Clock::time_point deadline) {
    while (!Has(data)) {
      pollfd p = {fd, POLLIN, 0};
      int left = MillisecondsLeft(deadline);
      if (closed || left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    }
    return true;
  }
  bool Await(const std::string& data) { return Await(data, Clock::now() + kPatience); }
};

// The example directory, and the tool serving it in a process of its own.
class ServeTest : public ::testing::Test {
 protected:
  // The directory sits in a folder of its own: the observer watches its
  // parent, which must be as quiet as the directory for the measure of an
  // idle server.
  ServeTest() : sim_(top_.Abs("sim")) {
    fs::copy(kExample, sim_, fs::copy_options::recursive);
  }
  ~ServeTest() override { Stop(); }
  void SetUp() override { ZH_SKIP_WITHOUT_SERVE(); }

  // Starts the tool with these arguments, on a free port, and waits for
  // the line that tells where it listens.
  void Start(std::vector<std::string> arguments, const std::vector<std::string>& wrapper = {}) {
    arguments.push_back("127.0.0.1:0");
    std::vector<std::string> words = wrapper;
    words.push_back(TOOL_PATH);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::string out = scratch_.Abs("out.txt");
    // A start after another: its line, not the one before.
    port_ = 0;
    std::ofstream(out, std::ios::trunc);
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that a tracer and the tool take the signal.
      ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(to, 1);
      ::dup2(to, 2);
      if (::chdir(sim_.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::regex where("on http://127\\.0\\.0\\.1:([0-9]+)/");
    ASSERT_TRUE(WaitFor([&] {
      std::smatch m;
      std::string text = Output();
      if (std::regex_search(text, m, where)) port_ = std::stoi(m[1].str());
      return port_ != 0;
    })) << Output();
    // The first reading of the tables is done once the page is there.
    ASSERT_TRUE(WaitFor([&] { return Get(port_, "/").status == 200; })) << Output();
  }

  // Ends it as Ctrl-C would; its exit status.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(-pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output() const {
    return scratch_.Exists("out.txt") ? scratch_.Read("out.txt") : std::string();
  }

  Stream Listen() {
    Stream stream;
    stream.fd = Connect(port_);
    SendAll(stream.fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return stream;
  }

  // A new race on the Oval, a track without a table so far, as the
  // simulation writes it.
  void Race(const std::string& speed, const std::string& driver = "Ayrton Sousa") {
    top_.Write("sim/results.txt", test::CrLf(test::ResultsLines("Oval", speed, driver)));
  }

  test::TempDir top_;
  const std::string sim_;
  test::TempDir scratch_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// The tool run to its end in the directory with these arguments.
test::ToolRun RunWith(const std::string& directory, const std::vector<std::string>& arguments) {
  test::ToolOptions options;
  options.arguments = arguments;
  return test::RunTool(directory, options);
}

// The view's page from its first heading on: the same content as the page.
std::string FromHeading(const std::string& page) { return page.substr(page.find("<h1>")); }

TEST_F(ServeTest, RoutesGiveTheViewsOutputWithTheirPolicy) {
  Start({"--serve"});
  test::ToolRun json = RunWith(sim_, {"--show", "--json"});
  test::ToolRun html = RunWith(sim_, {"--show", "--html"});

  Reply page = Get(port_, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(FromHeading(page.body), FromHeading(html.output));
  EXPECT_NE(page.body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(page.body.find("<style>"), std::string::npos) << "an inline style the policy refuses";

  Reply tables = Get(port_, "/tables.json");
  EXPECT_EQ(tables.status, 200);
  EXPECT_EQ(tables.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(tables.body, json.output);

  const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
      "img-src 'self'";
  for (const char* target : {"/", "/tables.json", "/latest", "/app.js", "/style.css", "/nope"}) {
    Reply r = Get(port_, target);
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << target;
    EXPECT_EQ(r.headers["content-security-policy"].substr(0, policy.size()), policy) << target;
    // A browser source frames /latest; nothing else may be framed.
    bool framed = std::string(target) == "/latest";
    EXPECT_EQ(r.headers.count("x-frame-options"), framed ? 0u : 1u) << target;
  }
  EXPECT_EQ(Get(port_, "/app.js").headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_NE(Get(port_, "/style.css").body.find("tr.new"), std::string::npos);

  // Before any race: a page that waits, transparent when asked.
  Reply latest = Get(port_, "/latest");
  EXPECT_NE(latest.body.find("Waiting for the first race."), std::string::npos);
  EXPECT_NE(Get(port_, "/latest?overlay").body.find("<body class=\"latest overlay\">"),
            std::string::npos);

  // HEAD: the same headers, no body.
  Reply head = Get(port_, "/tables.json", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(json.output.size()));
  EXPECT_EQ(head.body, "");

  EXPECT_EQ(Stop(), 0);
  // Nothing was written.
  test::TempDir fresh;
  fs::copy(kExample, fresh.Abs("sim"), fs::copy_options::recursive);
  EXPECT_EQ(top_.Files(), fresh.Files());
}

TEST_F(ServeTest, RaceEnteredByTheWatchReachesTheOpenPagesAndLatest) {
  Start({"--watch", "--serve"});
  Stream stream = Listen();
  ASSERT_TRUE(stream.Await("1")) << stream.got;
  Race("141.222");
  ASSERT_TRUE(stream.Await("2")) << stream.got << Output();

  Reply page = Get(port_, "/");
  EXPECT_NE(page.body.find("<h2>Oval</h2>"), std::string::npos);
  EXPECT_NE(page.body.find("141.222"), std::string::npos);
  Reply latest = Get(port_, "/latest");
  EXPECT_NE(latest.body.find("<h2>Oval</h2>"), std::string::npos);
  EXPECT_NE(latest.body.find("<tr class=\"new\"><td class=\"n\">1</td><td class=\"n\">141.222"),
            std::string::npos)
      << latest.body;
  EXPECT_EQ(latest.body.find("Circuit de la"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(top_.Exists("sim/TRACKS/OVAL.HSC"));
}

TEST_F(ServeTest, TableWrittenByAnotherRunIsTheLatestWithItsNewEntry) {
  Start({"--serve"});
  Stream stream = Listen();
  ASSERT_TRUE(stream.Await("1")) << stream.got;
  Race("99.999", "Jan Kowalski");
  ASSERT_EQ(test::RunTool(sim_).status, 0);
  ASSERT_TRUE(stream.Await("2")) << stream.got;
  Reply latest = Get(port_, "/latest");
  EXPECT_NE(latest.body.find("<h2>Oval</h2>"), std::string::npos);
  EXPECT_NE(latest.body.find("<tr class=\"new\">"), std::string::npos);
  EXPECT_NE(latest.body.find("Jan Kowalski"), std::string::npos);
  // Names are the page's text, never its markup.
  Race("99.998", "<img src=x>&\"'");
  ASSERT_EQ(test::RunTool(sim_).status, 0);
  ASSERT_TRUE(stream.Await("3")) << stream.got;
  for (const char* target : {"/", "/latest"}) {
    std::string body = Get(port_, target).body;
    EXPECT_EQ(body.find("<img"), std::string::npos) << target;
    EXPECT_NE(body.find("&lt;img src=x&gt;&amp;&quot;&#39;"), std::string::npos) << target;
  }
}

// The history's addresses, good and bad; the bad ones as any unknown one.
const char* const kHistoryTargets[] = {"/history", "/history/1", "/history/drivers"};
const char* const kNotHistory[] = {"/history/0",  "/history/01",      "/history/1x",
                                   "/history/-1", "/history/1/",      "/history/",
                                   "/history/9",  "/history/%31",     "/history/99999999999",
                                   "/History",    "/history/drivers/"};

TEST_F(ServeTest, WithoutAStartedLogTheHistoryIsNotThere) {
  Start({"--serve"});
  const Reply unknown = Get(port_, "/no-such-page");
  for (const char* target : kHistoryTargets) {
    Reply r = Get(port_, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, unknown.body) << target;
  }
  EXPECT_EQ(Get(port_, "/").body.find("/history"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(RunWith(sim_, {"--show", "--html"}).output.find("Race history"), std::string::npos);
}

TEST_F(ServeTest, HistoryPagesFollowTheLogAndLatestSaysANewBest) {
  if (!LogBuilt()) GTEST_SKIP() << "this build has no race log";
  // The Oval's table full of faster laps: the race below does not place,
  // yet it is its driver's first lap there, so a personal best.
  std::string table;
  for (int i = 0; i < 10; ++i) {
    std::string record = "200.00" + std::to_string(i) + "  60.000Quick " + std::to_string(i);
    record.resize(35, ' ');
    record += "Ferrano 412";
    record.resize(75, ' ');
    table += record;
  }
  top_.Write("sim/TRACKS/OVAL.HSC", table);
  ASSERT_EQ(RunWith(sim_, {"--log", "start"}).status, 0);
  Start({"--watch", "--serve"});
  const Reply unknown = Get(port_, "/no-such-page");
  for (const char* target : kHistoryTargets) {
    Reply r = Get(port_, target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8") << target;
    EXPECT_EQ(r.headers["x-frame-options"], "DENY") << target;
    EXPECT_EQ(r.body.find("<style"), std::string::npos) << target;
    EXPECT_EQ(r.body.find(" style="), std::string::npos) << target;
  }
  for (const char* target : kNotHistory) {
    Reply r = Get(port_, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, unknown.body) << target;
  }
  Reply all = Get(port_, "/history");
  EXPECT_NE(all.body.find("<svg"), std::string::npos);
  // The tracks the tables held when the log was started, each linked.
  EXPECT_NE(all.body.find("<a href=\"/history/1\">"), std::string::npos);
  EXPECT_NE(all.body.find("<a href=\"/history/2\">"), std::string::npos);
  EXPECT_NE(Get(port_, "/").body.find("<a href=\"/history\">"), std::string::npos);

  Stream stream = Listen();
  ASSERT_TRUE(stream.Await("1")) << stream.got;
  Race("141.222", "Ayrton Sousa");
  ASSERT_TRUE(stream.Await("2")) << stream.got << Output();
  std::string oval;
  for (const char* target : {"/history/1", "/history/2"}) {
    Reply r = Get(port_, target);
    if (r.body.find("<h2>Oval</h2>") != std::string::npos) oval = r.body;
  }
  ASSERT_FALSE(oval.empty());
  EXPECT_NE(oval.find("<td>Ayrton Sousa</td>"), std::string::npos);
  EXPECT_NE(oval.find("11 races"), std::string::npos);
  EXPECT_NE(Get(port_, "/history/drivers").body.find("<tr><td>Ayrton Sousa</td><td>Oval</td>"),
            std::string::npos);
  Reply latest = Get(port_, "/latest");
  EXPECT_NE(latest.body.find("<p class=\"note\">A new personal best for Ayrton Sousa.</p>"),
            std::string::npos)
      << latest.body;
  EXPECT_EQ(latest.body.find("<tr class=\"new\">"), std::string::npos);

  // A slower lap of the same driver: no new best.
  Race("140.111", "Ayrton Sousa");
  ASSERT_TRUE(stream.Await("3")) << stream.got << Output();
  EXPECT_EQ(Get(port_, "/latest").body.find("personal best"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  // The view's page draws the same history.
  const std::string page = RunWith(sim_, {"--show", "--html"}).output;
  EXPECT_NE(page.find("<h1>Race history</h1>"), std::string::npos);
  EXPECT_NE(page.find("12 races"), std::string::npos);
}

// Served alone: a race the log takes, which writes no table and no
// catalogue (logged here straight into the log), reaches the track's page.
TEST_F(ServeTest, ARaceLoggedThatChangesNoTableReachesTheHistoryPages) {
  if (!LogBuilt()) GTEST_SKIP() << "this build has no race log";
  ASSERT_EQ(RunWith(sim_, {"--log", "start"}).status, 0);
  Start({"--serve"});
  auto page = [this] { return Get(port_, "/history/1").body; };
  ASSERT_EQ(page().find("Nobody Placed"), std::string::npos);
  LogFailure failure;
  auto store = OpenLogStore(sim_ + "/" + kLogName, false, 10000, failure);
  ASSERT_TRUE(store) << failure.reason;
  std::vector<std::string> titles;
  ASSERT_FALSE(store->Tracks(titles));
  ASSERT_FALSE(titles.empty());
  LoggedRace race;
  race.track = titles[0];  // the track of /history/1
  race.table_path = "C:\\TRACKS\\ELSEWHERE.HSC";
  race.driver = "Nobody Placed";
  race.lap_ms = 99000;
  race.print_length = 1;
  race.print_hash = 0x5eedu;
  int added = 0;
  ASSERT_FALSE(store->Add({race}, added));
  ASSERT_EQ(added, 1);
  store.reset();
  EXPECT_TRUE(WaitFor([&] { return page().find("Nobody Placed") != std::string::npos; })) << page();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServeTest, ALogThatCannotBeReadIsSaidOnceAndReadAgainEachSecond) {
  if (!LogBuilt()) GTEST_SKIP() << "this build has no race log";
  // A started log made aside, and in its place a file that is no database.
  test::TempDir aside;
  fs::copy(kExample, aside.Abs("sim"), fs::copy_options::recursive);
  ASSERT_EQ(RunWith(aside.Abs("sim"), {"--log", "start"}).status, 0);
  top_.Write("sim/ZEL-HISC.DB", std::string(4096, 'x'));
  Start({"--serve"});
  const std::string said = "the race log could not be read: the log is damaged";
  ASSERT_TRUE(WaitFor([&] { return Output().find(said) != std::string::npos; })) << Output();
  EXPECT_EQ(Get(port_, "/history").status, 404);
  // The good log put in place: the next look finds it, with no table
  // changed; the line was said once.
  fs::remove(sim_ + "/ZEL-HISC.DB");
  for (const auto& entry : fs::directory_iterator(aside.Abs("sim")))
    if (entry.path().filename().string().rfind("ZEL-HISC.DB", 0) == 0)
      fs::copy_file(entry.path(), sim_ + "/" + entry.path().filename().string());
  ASSERT_TRUE(WaitFor([&] { return Get(port_, "/history").status == 200; })) << Output();
  const std::string out = Output();
  EXPECT_EQ(out.find(said), out.rfind(said)) << out;
  EXPECT_NE(Get(port_, "/history").body.find("<svg"), std::string::npos);
}

TEST_F(ServeTest, PathsInEveryEncodingOpenNothing) {
  if (test::FindProgram("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string trace = scratch_.Abs("trace.txt");
  Start({"--serve"}, {test::FindProgram("strace"), "-f", "-qq", "-e", "trace=openat,open,accept4",
                      "-o", trace});
  const std::string made_up = Get(port_, "/no-such-page").body;
  auto opens = [&] {
    std::ifstream in(trace);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find("open") != std::string::npos;
    return count;
  };
  const int before = opens();
  const char* targets[] = {
      "/../../../../etc/passwd",  "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd",
      "/%252e%252e%252fetc/passwd", "/..\\..\\etc\\passwd",   "/%5c..%5c..%5cetc/passwd",
      "/%c0%ae%c0%ae/etc/passwd", "/%c0%af..%c0%afetc",      "/./tables.json/../../x",
      "//etc/passwd",             "/TRACKS/COTE.HSC",         "/results.txt",
      "/latest/../../results.txt", "/style.css/..%00",        "http://127.0.0.1/../x",
  };
  for (const char* target : targets) {
    Reply r = Get(port_, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, made_up) << target;
  }
  std::ifstream in(trace);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), before + 15) << "the accepts are traced";
  EXPECT_EQ(opens(), before) << log;
}

TEST_F(ServeTest, BadRequestsAreRefusedAndTheServerGoesOn) {
  Start({"--serve"});
  const std::string big(1024 * 1024, 'a');
  std::string many;
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  static const struct {
    std::string request;
    int status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 405},
      {"DELETE /tables.json HTTP/1.1\r\nHost: localhost\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"GET /" + std::string(10000, 'x') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {"GET /" + std::string(3000, 'x') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\n" + many + "\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
      {std::string("GET /\x00\xff HTTP/1.1\r\n\r\n", 20), 400},
      {"GET / HTTP/9.9\r\n\r\n", 400},
      {"\r\n\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Reply r = Exchange(port_, c.request);
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 60);
    if (c.status == 405) {
      EXPECT_EQ(r.headers["allow"], "GET, HEAD");
    }
  }
  EXPECT_EQ(Get(port_, "/tables.json").status, 200);
  EXPECT_EQ(Stop(), 0);
}

// 1,000 clients that send a byte now and then, far more than the tool
// has places for: a quick client is answered meanwhile, each time in the
// place of the client that has waited longest for its request; none of
// them is answered, and the memory stays bounded. That every one is let
// go at its deadline is the server's own test's (HttpServerTest).
TEST_F(ServeTest, SlowClientsCannotKeepOthersOut) {
  if (!RaiseDescriptorLimit()) GTEST_SKIP() << "fewer than 1,100 descriptors";
  Start({"--serve"});
  std::vector<int> slow;
  for (int i = 0; i < 1000; ++i) {
    int fd = Connect(port_);
    if (fd >= 0) slow.push_back(fd);
  }
  ASSERT_EQ(slow.size(), 1000u);
  long most = 0;
  int answered = 0;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (std::size_t round = 0; round < 3; ++round) {
    for (int fd : slow) ::send(fd, &request[round], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (WaitFor([&] { return Get(port_, "/tables.json").status == 200; })) ++answered;
    most = std::max(most, ResidentKiB(pid_));
  }
  EXPECT_EQ(answered, 3);
  // Those let go were closed without a word; the rest, most of the 256
  // places, still wait: the quick ones came in by the place made, not by
  // the deadline.
  int waiting = 0;
  for (int fd : slow) {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    waiting += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_EQ(got, "");
    ::close(fd);
  }
  EXPECT_GE(waiting, 128);
  // The sanitizers' memory is no measure.
  if (!test::kSanitized) {
    EXPECT_LT(most, 64 * 1024) << "KiB";
  }
  RecordProperty("slow_clients_most_rss_kib", std::to_string(most));
  EXPECT_EQ(Stop(), 0);
}

// 200 pages held open: one race entered by the watch reaches every one,
// the memory stays bounded, and the tool uses no CPU while nothing
// changes. That a stream outlives the request's deadline is the server's
// own test's (HttpServerTest); bench/serve_load.py measures the idle CPU
// over 10 s and the delays to the first and the last stream.
TEST_F(ServeTest, TwoHundredStreamsTakeOneRace) {
  Start({"--watch", "--serve"});
  std::vector<Stream> streams(200);
  for (Stream& s : streams) {
    s = Stream{};
    s.fd = Connect(port_);
    SendAll(s.fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  auto deadline = Clock::now() + kPatience;
  for (Stream& s : streams) ASSERT_TRUE(s.Await("1", deadline)) << s.got;
  const long rss = ResidentKiB(pid_);
  const long idle_before = CpuTicks(pid_);
  std::this_thread::sleep_for(milliseconds(2000));
  const long idle = CpuTicks(pid_) - idle_before;

  Race("150.001");
  deadline = Clock::now() + kPatience;
  std::size_t reached = 0;
  for (Stream& s : streams) reached += s.Await("2", deadline);
  EXPECT_EQ(reached, streams.size());
  if (!test::kSanitized) {
    EXPECT_LT(rss, 64 * 1024) << "KiB";
  }
  EXPECT_LE(idle, 2) << "clock ticks while nothing changed";
  RecordProperty("streams_200_rss_kib", std::to_string(rss));
  RecordProperty("streams_200_idle_ticks", std::to_string(idle));
  EXPECT_EQ(Stop(), 0);
}

// The event streams have their own cap: the one past it is told to come
// back later, and the page's connections are not taken by them.
TEST_F(ServeTest, StreamsPastTheirCapAreRefused) {
  if (!RaiseDescriptorLimit()) GTEST_SKIP() << "fewer than 1,100 descriptors";
  Start({"--serve"});
  // In batches within the connections' own cap, as pages come.
  std::vector<Stream> streams(512);
  for (std::size_t first = 0; first < streams.size(); first += 128) {
    for (std::size_t i = first; i < first + 128; ++i) {
      streams[i].fd = Connect(port_);
      SendAll(streams[i].fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    const auto deadline = Clock::now() + kPatience;
    for (std::size_t i = first; i < first + 128; ++i) {
      ASSERT_TRUE(streams[i].Await("1", deadline)) << i;
    }
  }
  EXPECT_EQ(Get(port_, "/events").status, 503);
  EXPECT_EQ(Get(port_, "/").status, 200);
  streams.pop_back();
  // A place is free again once the server has seen the client go.
  Reply again;
  EXPECT_TRUE(WaitFor([&] {
    int fd = Connect(port_);
    SendAll(fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    again = Parse(ReadHead(fd));
    ::close(fd);
    return again.status == 200;
  })) << again.status;
  EXPECT_EQ(again.headers["content-type"], "text/event-stream");
  EXPECT_EQ(Stop(), 0);
}

// The open descriptors the caps need: where the hard limit allows, the
// tool raises its own to them; where it does not, the caps shrink to fit
// what it has, so that however many streams come, the streams past their
// cap are refused and the pages are still answered.
TEST_F(ServeTest, TheCapsFitTheDescriptorsItCanHave) {
  const std::string prlimit = test::FindProgram("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
  if (!RaiseDescriptorLimit()) GTEST_SKIP() << "fewer than 1,100 descriptors";
  // The soft and the hard limit of open files, as /proc says them.
  auto limits = [this] {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/limits");
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("Max open files", 0) == 0) {
        std::istringstream words(line.substr(14));
        std::string soft, hard;
        words >> soft >> hard;
        return soft + ":" + hard;
      }
    }
    return std::string();
  };
  Start({"--serve"}, {prlimit, "--nofile=300:4096"});
  EXPECT_EQ(limits(), std::to_string(kDescriptorsWanted) + ":4096");
  EXPECT_EQ(Stop(), 0);

  Start({"--serve"}, {prlimit, "--nofile=300:300"});
  EXPECT_EQ(limits(), "300:300");
  std::vector<Stream> streams(600);
  for (Stream& s : streams) {
    s.fd = Connect(port_);
    SendAll(s.fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  std::size_t held = 0, refused = 0;
  const auto deadline = Clock::now() + kPatience;
  for (Stream& s : streams) {
    if (s.Await("1", deadline)) {
      ++held;
    } else if (Parse(s.got).status == 503 && s.closed) {
      ++refused;
    }
  }
  EXPECT_EQ(held, LimitsFor(300).streams);
  EXPECT_EQ(held + refused, streams.size());
  EXPECT_EQ(Get(port_, "/").status, 200);
  EXPECT_EQ(Get(port_, "/tables.json").status, 200);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServeTest, RemovedDirectoryEndsTheServe) {
  Start({"--serve"});
  fs::remove_all(sim_);
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) << Output();
  pid_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(Output().find("zel-hisc: the directory served was removed; the serve ends\n"),
            std::string::npos)
      << Output();
}

TEST_F(ServeTest, AddressThatCannotBeHadIsReported) {
  test::ToolRun taken =
      RunWith(sim_, {"--serve", "256.1.1.1:80"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.error, "zel-hisc: cannot serve on 256.1.1.1:80: '256.1.1.1' is not a numeric address\n");
  Start({"--serve"});
  test::ToolRun twice = RunWith(sim_, {"--serve", "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.error.find("cannot serve on 127.0.0.1:" + std::to_string(port_) + ": "),
            std::string::npos)
      << twice.error;
}

}  // namespace
}  // namespace zh
