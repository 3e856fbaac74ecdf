// The live leaderboard served by the built tool under Windows (wine), on
// loopback: the routes and rules as on Linux, tables written elsewhere
// reaching the event stream, and the runs a watch starts holding no socket
// of the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <windows.h>
#include <tlhelp32.h>

#include "platform/windows_platform.h"
#include "support/results_file.h"
#include "support/run_tool.h"
#include "support/serve_built.h"
#include "support/sockets.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace zh {
namespace {

namespace fs = std::filesystem;
using test::Received;

const std::string kExample = test::WindowsPath(SOURCE_DIR "/examples/sim");

// What the server sends on one connection until it ends it, or the
// patience runs out.
std::string Exchange(int port, const std::string& request) {
  test::Socket s = test::ConnectTo("127.0.0.1:" + std::to_string(port));
  std::string got;
  if (s == test::kNoSocket) return got;
  test::SendBytes(s, request);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && test::Receive(s, got, 100) != Received::Ended) {
  }
  test::CloseSocket(s);
  return got;
}

std::string Get(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

std::string Body(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// An event stream held open.
class Stream {
 public:
  explicit Stream(int port) : socket_(test::ConnectTo("127.0.0.1:" + std::to_string(port))) {
    test::SendBytes(socket_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ~Stream() { test::CloseSocket(socket_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Whether an event with that data came within the patience.
  bool Await(const std::string& data) {
    return test::Eventually([&] {
      ended_ = ended_ || test::Receive(socket_, got_, 50) == Received::Ended;
      return got_.find("\ndata: " + data + "\n\n") != std::string::npos;
    });
  }
  // Whether the server's side of the connection was closed, by every
  // process that held it, within the patience.
  bool Ended() {
    return test::Eventually([&] {
      ended_ = ended_ || test::Receive(socket_, got_, 50) == Received::Ended;
      return ended_;
    });
  }
  const std::string& got() const { return got_; }

 private:
  test::Socket socket_;
  std::string got_;
  bool ended_ = false;
};

// The programs started by the given process, by their ids: every one, or
// the tool's alone.
std::vector<DWORD> ChildrenOf(DWORD parent, bool tool_only = false) {
  std::vector<DWORD> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent &&
        (!tool_only || ::lstrcmpiW(entry.szExeFile, L"zel-hisc.exe") == 0))
      children.push_back(entry.th32ProcessID);

  }
  ::CloseHandle(snapshot);
  return children;
}

std::wstring Wide(const std::string& utf8) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// The runs that the tools this test started have started in turn.
std::vector<DWORD> Grandchildren() {
  std::vector<DWORD> found;
  for (DWORD child : ChildrenOf(::GetCurrentProcessId(), true)) {
    for (DWORD grandchild : ChildrenOf(child, true)) found.push_back(grandchild);
  }
  return found;
}

class WindowsServeTest : public ::testing::Test {
 protected:
  WindowsServeTest() { fs::copy(kExample, dir_.path(), fs::copy_options::recursive); }
  void SetUp() override { ZH_SKIP_WITHOUT_SERVE(); }

  // Runs the tool with these arguments on a free port; body is given the
  // port once it listens, and the tool is ended when body returns.
  test::ToolRun Serve(std::vector<std::string> arguments, const std::function<void(int)>& body) {
    arguments.push_back("127.0.0.1:0");
    test::ToolOptions options;
    options.arguments = arguments;
    options.while_running = [&](const std::function<std::string()>& output) {
      const std::regex where("on http://127\\.0\\.0\\.1:([0-9]+)/");
      int port = 0;
      ASSERT_TRUE(test::Eventually([&] {
        std::smatch m;
        const std::string text = output();
        if (std::regex_search(text, m, where)) port = std::stoi(m[1].str());
        return port != 0;
      }, 60)) << output();
      // The first reading of the tables is done once the page is there.
      ASSERT_TRUE(test::Eventually([&] { return Get(port, "/").rfind("HTTP/1.1 200", 0) == 0; }));
      body(port);
    };
    return test::RunTool(dir_.path(), options);
  }

  void Race(const std::string& speed, const std::string& driver) {
    dir_.Write("results.txt", test::CrLf(test::ResultsLines("Oval", speed, driver)));
  }

  test::TempDir dir_;
};

// The routes give the view's output, with the headers and the Host rule of
// Linux; --help offers what this build has.
TEST_F(WindowsServeTest, RoutesAndRulesAsOnLinux) {
  test::ToolOptions options;
  options.arguments = {"--help"};
  EXPECT_NE(std::string::npos, test::RunTool(dir_.path(), options).output.find("--serve"));
  options.arguments = {"--show", "--json"};
  const std::string json = test::RunTool(dir_.path(), options).output;
  ASSERT_NE("", json);
  test::ToolRun serve = Serve({"--serve"}, [&](int port) {
    const std::string tables = Get(port, "/tables.json");
    EXPECT_EQ(0u, tables.find("HTTP/1.1 200 ")) << tables;
    EXPECT_EQ(json, Body(tables));
    for (const char* header :
         {"Content-Type: application/json; charset=utf-8\r\n", "X-Content-Type-Options: nosniff\r\n",
          "Cache-Control: no-store\r\n", "X-Frame-Options: DENY\r\n",
          "Content-Security-Policy: default-src 'none'; script-src 'self'; "}) {
      EXPECT_NE(std::string::npos, tables.find(header)) << header;
    }
    EXPECT_EQ(0u, Get(port, "/", "rebind.attacker.test").find("HTTP/1.1 421 "));
    EXPECT_EQ(0u, Get(port, "/", "LocalHost:8437").find("HTTP/1.1 200 "));
    EXPECT_EQ(0u, Get(port, "/../results.txt").find("HTTP/1.1 404 "));
    EXPECT_EQ(0u, Exchange(port, "POST / HTTP/1.1\r\nHost: localhost\r\n\r\n").find("HTTP/1.1 405 "));
    EXPECT_EQ(0u, Exchange(port, "GET / HTTP/1.1\r\nHost: localhost\r\nX: " +
                                     std::string(10000, 'x') + "\r\n\r\n")
                      .find("HTTP/1.1 431 "));
    // A second server on the same port is refused, not let in beside it.
    test::ToolOptions twice;
    twice.arguments = {"--serve", "127.0.0.1:" + std::to_string(port)};
    twice.timeout_seconds = 30;
    test::TempDir other;
    test::ToolRun refused = test::RunTool(other.path(), twice);
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos,
              refused.error.find("cannot serve on 127.0.0.1:" + std::to_string(port) + ": "))
        << refused.error;
  });
  EXPECT_EQ("", serve.error);
  EXPECT_FALSE(dir_.Exists("ZEL-HISC.D01")) << "the serve writes nothing";
}

// A table written by another program, in a folder below the start
// directory, reaches an open stream and the pages.
TEST_F(WindowsServeTest, TableWrittenElsewhereReachesTheStream) {
  Serve({"--serve"}, [&](int port) {
    Stream stream(port);
    ASSERT_TRUE(stream.Await("1")) << stream.got();
    const std::string before = Body(Get(port, "/tables.json"));
    // The table without its last record.
    const std::string table = dir_.Read("TRACKS/COTE.HSC");
    ASSERT_GT(table.size(), 75u);
    dir_.Write("TRACKS/COTE.HSC", table.substr(0, table.size() - 75));
    EXPECT_TRUE(stream.Await("2")) << stream.got();
    EXPECT_NE(before, Body(Get(port, "/tables.json")));
  });
}

// Past the folders one wait can watch, the tables are read once a second:
// a table changed in any of them reaches the stream all the same.
TEST_F(WindowsServeTest, TablesInMoreFoldersThanOneWaitTakesAreReadEachSecond) {
  const std::string table = dir_.Read("TRACKS/COTE.HSC");
  for (int i = 0; i < 64; ++i) {
    const std::string folder = "MANY/F" + std::to_string(i) + "/TRACKS";
    dir_.Write(folder + "/T.TXT", "FNAME Track " + std::to_string(i) + "\r\nLENGTH 1.0\r\n");
    dir_.Write(folder + "/T.HSC", table);
  }
  Serve({"--serve"}, [&](int port) {
    Stream stream(port);
    ASSERT_TRUE(stream.Await("1")) << stream.got();
    ASSERT_NE(std::string::npos, Body(Get(port, "/tables.json")).find("Track 63"));
    dir_.Write("MANY/F63/TRACKS/T.HSC", table.substr(0, table.size() - 75));
    EXPECT_TRUE(stream.Await("2")) << stream.got();
  });
}

// With --watch a race is entered and reaches the stream and /latest. A run
// the watch started outlives the watch, and the server's sockets close
// with the watch all the same: the run holds none of them.
TEST_F(WindowsServeTest, WatchServeEntersRacesAndItsRunsHoldNoSocket) {
  fs::remove(dir_.Abs("results.txt"));
  DirectoryLock lock(Wide(dir_.path()));
  int port = 0;
  std::unique_ptr<Stream> stream;
  HANDLE run = nullptr;
  Serve({"--watch", "--serve"}, [&](int listening) {
    port = listening;
    stream = std::make_unique<Stream>(port);
    ASSERT_TRUE(stream->Await("1")) << stream->got();
    Race("141.222", "Ayrton Sousa");
    ASSERT_TRUE(stream->Await("2")) << stream->got();
    const std::string latest = Get(port, "/latest");
    EXPECT_NE(std::string::npos, latest.find("<h2>Oval</h2>")) << latest;
    EXPECT_NE(std::string::npos, latest.find("<tr class=\"new\"><td class=\"n\">1</td><td class=\"n\">141.222"))
        << latest;
    // The next run waits for the lock the test holds, and is left so:
    // results that give no race are run at once, the lock not looked at
    // first, so that the run reports them.
    ASSERT_TRUE(test::Eventually([] { return Grandchildren().empty(); }, 60));
    // The serve reads the tables and the log under the shared lock after
    // each run: the lock is the test's once that reading is done.
    ASSERT_TRUE(test::Eventually([&] { return lock.Acquire(0) == OsResult::Ok; }, 60));
    dir_.Write("results.txt", "Not a race\r\n");
    ASSERT_TRUE(test::Eventually([] { return !Grandchildren().empty(); }, 60));
    run = ::OpenProcess(SYNCHRONIZE, FALSE, Grandchildren().front());
  });
  ASSERT_NE(nullptr, stream);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(run, 0)) << "the run ended with the watch";
  EXPECT_TRUE(stream->Ended()) << "a run holds the stream's socket";
  EXPECT_TRUE(test::CanListenOn(port)) << "a run holds the listening socket";
  lock.Release();
  EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(run, 60'000)) << dir_.Read("results.txt");
  ::CloseHandle(run);
}

}  // namespace
}  // namespace zh
