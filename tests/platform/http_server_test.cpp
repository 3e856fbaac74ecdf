#include "platform/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "support/run_tool.h"
#include "support/serve_built.h"
#include "support/sockets.h"

namespace zh {
namespace {

using test::Received;

// Long enough for any wait that ends in a test that passes.
constexpr int kPatienceMs = 10'000;

// A client on a socket of its own, for one thread.
class Client {
 public:
  explicit Client(const std::string& where) : socket_(test::ConnectTo(where)) {}
  ~Client() {
    if (connected()) test::CloseSocket(socket_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return socket_ != test::kNoSocket; }

  // Before the request: the window the server may fill stays small.
  void ShrinkReceiveBuffer() { test::ShrinkReceiveBuffer(socket_); }

  bool Send(const std::string& bytes) { return connected() && test::SendBytes(socket_, bytes); }

  // What the server sent until text came, the connection ended, or the
  // patience ran out.
  std::string ReadUntil(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (connected() && read_.find(text) == std::string::npos && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      ended_ = test::Receive(socket_, read_, static_cast<int>(left.count())) == Received::Ended;
    }
    return read_;
  }

  // Whether the server ended the connection within the patience.
  bool Ended() {
    ReadUntil(std::string(1, '\0') + "never sent");
    return ended_;
  }

  // Reads what has come so far, without waiting; whether the server has
  // ended the connection (closed, or reset).
  bool EndedYet() {
    Received got = Received::Data;
    while (connected() && !ended_ && got == Received::Data) {
      got = test::Receive(socket_, read_, 0);
      ended_ = got == Received::Ended;
    }
    return ended_;
  }

  // What was read so far.
  const std::string& read() const { return read_; }

  // Forgets what was read so far.
  void Clear() { read_.clear(); }

 private:
  test::Socket socket_;
  std::string read_;
  bool ended_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZH_SKIP_WITHOUT_SERVE(); }

  void Listen(HttpServer::Handler handler, const HttpLimits& limits = {},
              const std::string& host = "127.0.0.1") {
    std::string reason;
    server_ = NewHttpServer(host, 0, "/events", {{"Cache-Control", "no-store"}},
                            std::move(handler), reason, limits);
    ASSERT_NE(nullptr, server_) << reason;
  }

  // The port, for a client that must reach an address other than Where's.
  std::string On(const std::string& address) const {
    const std::string where = server_->Where();
    return address + where.substr(where.rfind(':'));
  }

  static std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  std::unique_ptr<HttpServer> server_;
};

HttpReply Echo(const std::string& target) {
  return HttpReply{200, "text/plain", {}, HttpBody("at " + target + "\n")};
}

// Whether a sanitizer keeps memory of its own beside each allocation.
#if defined(__SANITIZE_THREAD__)
constexpr bool kShadowed = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kShadowed = true;
#else
constexpr bool kShadowed = test::kSanitized;
#endif
#else
constexpr bool kShadowed = test::kSanitized;
#endif

// A client that asks and then reads nothing: what the server sends it
// stays in the server until the socket's small buffers take it.
std::unique_ptr<Client> NonReading(const std::string& where, const std::string& request) {
  auto client = std::make_unique<Client>(where);
  client->ShrinkReceiveBuffer();
  client->Send(request);
  return client;
}

// Clients ask, take the event stream and go, some at once, while another
// thread broadcasts; the server stops with a stream still open, and while
// it broadcasts. Under ThreadSanitizer this is the server's race check.
TEST_F(HttpServerTest, ServesClientsComingAndGoingWhileItBroadcasts) {
  Listen(Echo);
  std::atomic<bool> done{false};
  std::thread broadcaster([&] {
    for (int n = 0; !done.load(); ++n) {
      server_->Broadcast(std::to_string(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kClients = 6, kRounds = 15;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0}, streamed{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string target = "/t" + std::to_string(c) + "-" + std::to_string(round);
        Client asking(server_->Where());
        // Two requests on one connection, then gone.
        for (int twice = 0; twice < 2 && asking.Send(Get(target)); ++twice) {
          if (asking.ReadUntil("at " + target + "\n").find("at " + target + "\n") !=
              std::string::npos)
            ++answered;
          asking.Clear();
        }
        Client streaming(server_->Where());
        if (streaming.Send(Get("/events"))) {
          std::string got = streaming.ReadUntil("\ndata: ");
          if (got.find("text/event-stream") != std::string::npos &&
              got.find("\ndata: ") != std::string::npos)
            ++streamed;
        }
        // One that goes before it has said a word.
        Client gone(server_->Where());
      }
    });
  }
  for (std::thread& t : clients) t.join();
  Client kept(server_->Where());
  ASSERT_TRUE(kept.Send(Get("/events")));
  kept.ReadUntil("\ndata: ");
  EXPECT_EQ(2 * kClients * kRounds, answered.load());
  EXPECT_EQ(kClients * kRounds, streamed.load());
  // Stopped while it broadcasts.
  server_->Stop();
  EXPECT_TRUE(kept.Ended());
  done = true;
  broadcaster.join();
}

// Slow clients are let go at the request's deadline, counted from the
// connection's start however many bytes they trickle in, or from the last
// answer sent; none of them is answered, and a request in time on a
// connection of its own is.
TEST_F(HttpServerTest, SlowClientsAreLetGoAtTheDeadline) {
  Listen(Echo, {.deadline = std::chrono::milliseconds(300)});
  std::vector<std::unique_ptr<Client>> silent, trickling;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<Client>(server_->Where()));
    trickling.push_back(std::make_unique<Client>(server_->Where()));
    ASSERT_TRUE(silent.back()->connected() && trickling.back()->connected());
  }
  // One answered, then silent.
  auto kept = std::make_unique<Client>(server_->Where());
  ASSERT_TRUE(kept->Send(Get("/first")));
  ASSERT_NE(std::string::npos, kept->ReadUntil("at /first\n").find("HTTP/1.1 200"));
  kept->Clear();
  silent.push_back(std::move(kept));
  Client asking(server_->Where());
  ASSERT_TRUE(asking.Send(Get("/meanwhile")));
  EXPECT_NE(std::string::npos, asking.ReadUntil("at /meanwhile\n").find("HTTP/1.1 200"));
  // A request whose headers never end, a byte every 10 ms: only the
  // deadline ends it (the header limit is over a minute away).
  const std::string endless = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  bool all_ended = false;
  for (std::size_t sent = 0; !all_ended && std::chrono::steady_clock::now() < until; ++sent) {
    all_ended = true;
    for (auto& c : trickling) {
      if (!c->EndedYet()) c->Send(sent < endless.size() ? endless.substr(sent, 1) : "a");
      all_ended = all_ended && c->EndedYet();
    }
    for (auto& c : silent) all_ended = all_ended && c->EndedYet();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all_ended);
  for (auto* list : {&silent, &trickling}) {
    for (auto& c : *list) EXPECT_EQ("", c->read());
  }
  Client after(server_->Where());
  ASSERT_TRUE(after.Send(Get("/after")));
  EXPECT_NE(std::string::npos, after.ReadUntil("at /after\n").find("HTTP/1.1 200"));
}

// Slow clients hold every place and each one let go comes back at once,
// so every place is always younger than evict_after: each quick client is
// answered all the same, one after another, in place of the client that
// has waited longest for its request.
TEST_F(HttpServerTest, SlowClientsThatComeBackCannotKeepAQuickOneOut) {
  constexpr std::size_t kPlaces = 16, kSlow = 48;
  Listen(Echo, {.connections = kPlaces});
  std::atomic<bool> done{false};
  std::atomic<int> returns{0};
  std::thread slow([&] {
    std::vector<std::unique_ptr<Client>> clients(kSlow);
    while (!done.load()) {
      for (auto& c : clients) {
        if (c && c->connected() && !c->EndedYet()) continue;
        if (c) ++returns;
        c = std::make_unique<Client>(server_->Where());
        c->Send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Until they are let go and come back.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (returns.load() < static_cast<int>(kSlow) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(returns.load(), static_cast<int>(kSlow));
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    Client quick(server_->Where());
    quick.Send(Get("/quick"));
    answered += quick.ReadUntil("at /quick\n").find("HTTP/1.1 200") == 0;
  }
  done = true;
  slow.join();
  EXPECT_EQ(20, answered);
}

// With every place taken by answers under way to clients that do not
// read, a new client is closed at once while the oldest answer is younger
// than evict_after, a large page to a slow reader not cut short by a
// burst; past that, the oldest answer is let go to make room.
TEST_F(HttpServerTest, AnAnswerUnderWayMakesRoomOnlyPastEvictAfter) {
  constexpr std::size_t kPlaces = 4;
  const auto big = HttpBody(std::string(16 << 20, 'x'));
  const std::chrono::milliseconds never = std::chrono::hours(1);
  for (bool room : {false, true}) {
    SCOPED_TRACE(room ? "past evict_after" : "within evict_after");
    Listen([&](const std::string& target) {
             return target == "/big" ? HttpReply{200, "text/plain", {}, big} : Echo(target);
           },
           {.connections = kPlaces, .deadline = never,
            .evict_after = room ? std::chrono::milliseconds(50) : never});
    std::vector<std::unique_ptr<Client>> readers;
    for (std::size_t i = 0; i < kPlaces; ++i) {
      readers.push_back(NonReading(server_->Where(), Get("/big")));
      ASSERT_NE(std::string::npos, readers.back()->ReadUntil("\r\n\r\n").find("200 OK")) << i;
    }
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!answered && std::chrono::steady_clock::now() < until) {
      Client newcomer(server_->Where());
      newcomer.Send(Get("/new"));
      answered = newcomer.ReadUntil("at /new\n").find("HTTP/1.1 200") == 0;
      if (!room) {
        EXPECT_TRUE(newcomer.Ended());
        break;
      }
    }
    EXPECT_EQ(room, answered);
    // None of the others was let go. (The one that made room still has
    // the page sent before its end to read, slowly, so it is not seen.)
    std::size_t ended = 0;
    for (auto& reader : readers) ended += reader->EndedYet();
    EXPECT_EQ(0u, ended);
    server_->Stop();
  }
}

// Every reply of one body sends that body itself: clients that ask for a
// large page and read nothing of it cost the server their sockets' small
// buffers, not a copy of the page each. The one copy a large body is sent
// from is made at its first answer, before the count begins.
TEST_F(HttpServerTest, ClientsThatDoNotReadShareOneBody) {
  if (kShadowed) GTEST_SKIP() << "the sanitizers' memory is no measure";
  constexpr int kClients = 32;
  const auto page = HttpBody(std::string(8 << 20, 'x'));
  Listen([&](const std::string&) { return HttpReply{200, "text/html", {}, page}; },
         {.deadline = std::chrono::hours(1)});
  {
    Client first(server_->Where());
    ASSERT_TRUE(first.Send(Get("/")));
    ASSERT_NE(std::string::npos, first.ReadUntil(*page).find(*page));
  }
  const long before = test::ResidentKiB();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(NonReading(server_->Where(), Get("/")));
    // The answer has begun, and what it costs the server is spent.
    ASSERT_NE(std::string::npos, clients.back()->ReadUntil("\r\n\r\n").find("200 OK")) << i;
  }
  const long grown = test::ResidentKiB() - before;
  EXPECT_LT(grown, kClients * 64 + 1024) << "KiB for " << kClients << " clients";
  RecordProperty("non_reading_clients_32_grown_kib", std::to_string(grown));
}

// Large bodies, each sent from one copy of its own, arrive whole and in
// order to a client that takes them a little at a time, one after another
// on one connection, while the body given changes and the one before is
// let go; small ones too.
TEST_F(HttpServerTest, BodiesArriveWholeToASlowReader) {
  auto patterned = [](std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return HttpBody(std::move(text));
  };
  std::mutex mutex;
  std::shared_ptr<const std::string> body;
  Listen([&](const std::string&) {
    std::lock_guard hold(mutex);
    return HttpReply{200, "text/plain", {}, body};
  });
  Client reader(server_->Where());
  const std::size_t sizes[] = {3 << 20, 3 << 20, 200 << 10, 1000, 3 << 20};
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const auto given = patterned(sizes[n], n);
    {
      std::lock_guard hold(mutex);
      body = given;
    }
    ASSERT_TRUE(reader.Send(Get("/")));
    const std::string got = reader.ReadUntil("\r\n\r\n");
    const std::size_t begins = got.find("\r\n\r\n") + 4;
    ASSERT_NE(std::string::npos,
              got.find("Content-Length: " + std::to_string(given->size()) + "\r\n"));
    // A pause between takes, so that the server waits for the reader.
    while (reader.read().size() < begins + given->size() && !reader.EndedYet()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(begins + given->size(), reader.read().size());
    EXPECT_TRUE(reader.read().compare(begins, given->size(), *given) == 0);
    reader.Clear();
  }
}

// Several clients that take large bodies at once, a little at a time,
// each get every body whole and in order, some of the sends going on the
// server's second thread; the server then stops with large answers under
// way to clients that have stopped reading, and ends their connections.
TEST_F(HttpServerTest, LargeBodiesArriveWholeToSeveralReadersAtOnce) {
  constexpr int kReaders = 6;
  constexpr int kAnswers = 3;
  std::vector<std::shared_ptr<const std::string>> bodies;
  for (int n = 0; n < kReaders; ++n) {
    std::string text((256 << 10) + n * 4099, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    }
    bodies.push_back(HttpBody(std::move(text)));
  }
  // More than the sockets' buffers take.
  bodies.push_back(HttpBody(std::string(32 << 20, 'x')));
  Listen([&](const std::string& target) {
    return HttpReply{200, "text/plain", {}, bodies.at(std::stoul(target.substr(1)))};
  });
  std::vector<std::unique_ptr<Client>> readers;
  for (int n = 0; n < kReaders; ++n) {
    readers.push_back(std::make_unique<Client>(server_->Where()));
    for (int a = 0; a < kAnswers; ++a) {
      ASSERT_TRUE(readers.back()->Send(Get("/" + std::to_string(n))));
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  bool all = false;
  while (!all && std::chrono::steady_clock::now() < until) {
    all = true;
    for (int n = 0; n < kReaders; ++n) {
      readers[n]->EndedYet();
      all = all && readers[n]->read().size() >= kAnswers * bodies[n]->size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int n = 0; n < kReaders; ++n) {
    SCOPED_TRACE(n);
    std::string_view got = readers[n]->read();
    for (int a = 0; a < kAnswers; ++a) {
      const std::size_t begins = got.find("\r\n\r\n");
      ASSERT_NE(std::string_view::npos, begins) << a;
      ASSERT_GE(got.size(), begins + 4 + bodies[n]->size()) << a;
      EXPECT_TRUE(got.substr(begins + 4, bodies[n]->size()) == *bodies[n]) << a;
      got.remove_prefix(begins + 4 + bodies[n]->size());
    }
    EXPECT_TRUE(got.empty());
  }
  for (auto& reader : readers) {
    reader->Clear();
    ASSERT_TRUE(reader->Send(Get("/" + std::to_string(kReaders))));
    ASSERT_NE(std::string::npos, reader->ReadUntil("\r\n\r\n").find("200 OK"));
  }
  server_->Stop();
  for (auto& reader : readers) {
    EXPECT_TRUE(reader->Ended());
    EXPECT_LT(reader->read().size(), bodies.back()->size());
  }
}

// A server handed caps of its own holds that many connections and
// streams: the stream past its cap is told to come back later, and pages
// are still answered. LimitsFor shares out a low limit of descriptors.
TEST_F(HttpServerTest, TheCapsHandedInHold) {
  Listen(Echo, {.connections = 4, .streams = 2});
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(std::make_unique<Client>(server_->Where()));
    streams.back()->Send(Get("/events"));
    ASSERT_NE(std::string::npos, streams.back()->ReadUntil("retry: 1000\n\n").find("retry:"));
  }
  Client refused(server_->Where());
  refused.Send(Get("/events"));
  EXPECT_EQ(0u, refused.ReadUntil("\r\n\r\n").find("HTTP/1.1 503"));
  Client page(server_->Where());
  page.Send(Get("/page"));
  EXPECT_EQ(0u, page.ReadUntil("at /page\n").find("HTTP/1.1 200"));

  static const struct {
    std::size_t descriptors, connections, streams;
  } cases[] = {{1 << 20, 256, 512}, {kDescriptorsWanted, 256, 512}, {300, 57, 115},
               {256, 42, 86},       {kDescriptorReserve, 1, 0}};
  for (const auto& c : cases) {
    const HttpLimits limits = LimitsFor(c.descriptors);
    EXPECT_EQ(c.connections, limits.connections) << c.descriptors;
    EXPECT_EQ(c.streams, limits.streams) << c.descriptors;
    if (c.descriptors < kDescriptorsWanted && c.descriptors > kDescriptorReserve) {
      EXPECT_LE(limits.connections + limits.streams + kDescriptorReserve, c.descriptors);
    }
  }
}

// A request must name this machine: a page whose own name was pointed at
// 127.0.0.1 (DNS rebinding) is refused, and so is a request that names no
// host or two, as HTTP/1.1 wants.
TEST_F(HttpServerTest, AnswersOnlyRequestsThatNameThisMachine) {
  const std::string own = test::HostName();
  ASSERT_NE("", own);
  const std::string machine = own.substr(0, own.find('.'));
  static const std::string kGet = "GET /t?q HTTP/1.1\r\n";
  const struct {
    std::string request;
    int loopback, elsewhere;  // the status bound to 127.0.0.1, and to 0.0.0.0
  } cases[] = {
      {kGet + "Host: 127.0.0.1\r\n\r\n", 200, 200},
      {kGet + "Host: 127.0.0.1:8437\r\n\r\n", 200, 200},
      {kGet + "Host: localhost:1\r\n\r\n", 200, 200},
      {kGet + "Host: LocalHost\r\n\r\n", 200, 200},
      {kGet + "Host: [::1]:8437\r\n\r\n", 200, 200},
      {kGet + "Host: 127.0.0.2\r\n\r\n", 200, 200},
      {kGet + "Host: [::ffff:127.0.0.1]\r\n\r\n", 200, 200},
      {kGet + "Host: rebind.attacker.test\r\n\r\n", 421, 421},
      {kGet + "Host: rebind.attacker.test:8437\r\n\r\n", 421, 421},
      {kGet + "Host: localhost.attacker.test\r\n\r\n", 421, 421},
      {kGet + "Host: 127.0.0.1.attacker.test\r\n\r\n", 421, 421},
      {kGet + "Host: " + machine + ".attacker.test\r\n\r\n", 421, 421},
      {kGet + "Host: 192.168.1.5:8437\r\n\r\n", 421, 200},
      {kGet + "Host: [fe80::1]\r\n\r\n", 421, 200},
      {kGet + "Host: " + machine + "\r\n\r\n", 421, 200},
      {kGet + "Host: " + machine + ".local:8437\r\n\r\n", 421, 200},
      {kGet + "\r\n", 400, 400},
      {kGet + "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, 400},
      {kGet + "Host: 127.0.0.1\r\nhost: rebind.attacker.test\r\n\r\n", 400, 400},
      {kGet + "Host:\r\n\r\n", 400, 400},
      {kGet + "Host: user@localhost\r\n\r\n", 400, 400},
      {kGet + "Host: local%68ost\r\n\r\n", 400, 400},
      {kGet + "Host: [::1\r\n\r\n", 400, 400},
      {kGet + "Host: [::1]x\r\n\r\n", 400, 400},
      {kGet + "Host: localhost:80x\r\n\r\n", 400, 400},
      {"GET /t?q HTTP/1.0\r\n\r\n", 200, 200},
      {"GET /t?q HTTP/1.0\r\nHost: rebind.attacker.test\r\n\r\n", 421, 421},
      // An absolute target names the host in place of the Host field.
      {"GET http://127.0.0.1:8437/t?q HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, 200},
      {"GET HTTP://LOCALHOST/t?q HTTP/1.1\r\nHost: rebind.attacker.test\r\n\r\n", 200, 200},
      {"GET http://rebind.attacker.test/t?q HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421, 421},
      {"GET http://127.0.0.1/t?q HTTP/1.1\r\n\r\n", 400, 400},
      {"GET http://user@127.0.0.1/t?q HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, 400},
  };
  for (bool loopback : {true, false}) {
    Listen(Echo, {}, loopback ? "127.0.0.1" : "0.0.0.0");
    EXPECT_EQ(loopback, server_->Loopback());
    for (const auto& c : cases) {
      SCOPED_TRACE((loopback ? "127.0.0.1: " : "0.0.0.0: ") + c.request);
      const int status = loopback ? c.loopback : c.elsewhere;
      Client asking(On("127.0.0.1"));
      ASSERT_TRUE(asking.Send(c.request));
      // The handler has the target in origin form, and only when answered.
      const std::string got = asking.ReadUntil(status == 200 ? "\r\n\r\nat /t?q\n" : "\r\n\r\n");
      EXPECT_EQ(0u, got.find("HTTP/1.1 " + std::to_string(status) + " ")) << got;
      if (status != 200) {
        EXPECT_TRUE(asking.Ended());
        EXPECT_EQ(std::string::npos, asking.read().find("at /")) << asking.read();
      }
    }
    server_->Stop();
  }
}

// Whether the address listened on is a loopback one is asked of the
// address, however it is written.
TEST_F(HttpServerTest, TellsALoopbackAddressHoweverWritten) {
  static const struct {
    const char* host;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},   {"127.0.0.2", true}, {"localhost", true},
               {"LOCALHOST", true},   {"[::1]", true},     {"[::ffff:127.0.0.1]", true},
               {"0.0.0.0", false},    {"[::]", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string reason;
    auto server = NewHttpServer(c.host, 0, "/events", {}, Echo, reason);
    if (server == nullptr && std::string(c.host).front() == '[') {
      continue;  // no IPv6 here
    }
    ASSERT_NE(nullptr, server) << reason;
    EXPECT_EQ(c.loopback, server->Loopback());
  }
}

// The event stream and what HTTP asks of the rest: HEAD of the stream
// gives its headers and ends; the stream ignores its query as every route
// does; a POST is not allowed, with a body or not; HTTP/1.0 is told the
// connection ends, and it does.
TEST_F(HttpServerTest, RequestsAreAnsweredAsHttpAsks) {
  Listen(Echo);
  static const struct {
    std::string request, begins, has;
    bool ends;
  } cases[] = {
      {"HEAD /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 ",
       "Content-Type: text/event-stream\r\n", true},
      {"GET /events?x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 ", "retry: 1000\n\n",
       false},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405 ",
       "Allow: GET, HEAD\r\n", true},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "HTTP/1.1 405 ", "Allow: GET, HEAD\r\n", true},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 ", "Allow: GET, HEAD\r\n",
       true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 ", "",
       true},
      {"GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 200 ",
       "Connection: close\r\n", true},
      {"GET /kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 ", "at /kept\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client asking(server_->Where());
    ASSERT_TRUE(asking.Send(c.request));
    const std::string got = asking.ReadUntil(c.has.empty() ? "\r\n\r\n" : c.has);
    EXPECT_EQ(0u, got.find(c.begins)) << got;
    EXPECT_NE(std::string::npos, got.find(c.has)) << got;
    if (c.ends) {
      EXPECT_TRUE(asking.Ended()) << got;
    } else {
      EXPECT_FALSE(asking.EndedYet()) << got;
    }
  }
}

// A stream's client that sends anything after its request is let go,
// and the others keep their streams.
TEST_F(HttpServerTest, AStreamClientThatSaysMoreIsLetGo) {
  Listen(Echo);
  Client quiet(server_->Where()), talking(server_->Where()), pipelined(server_->Where());
  for (Client* c : {&quiet, &talking}) {
    ASSERT_TRUE(c->Send(Get("/events")));
    ASSERT_NE(std::string::npos, c->ReadUntil("retry: 1000\n\n").find("retry:"));
  }
  ASSERT_TRUE(talking.Send("more"));
  ASSERT_TRUE(pipelined.Send(Get("/events") + Get("/")));
  EXPECT_TRUE(talking.Ended());
  EXPECT_TRUE(pipelined.Ended());
  server_->Broadcast("still");
  EXPECT_NE(std::string::npos, quiet.ReadUntil("data: still\n\n").find("data: still\n\n"));
}

// Event streams are held past the request's deadline, which lets go a
// connection that says nothing, and each takes the next event once.
TEST_F(HttpServerTest, TwoHundredStreamsOutliveTheRequestDeadline) {
  Listen(Echo, {.deadline = std::chrono::milliseconds(200)});
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 200; ++i) {
    streams.push_back(std::make_unique<Client>(server_->Where()));
    ASSERT_TRUE(streams.back()->Send(Get("/events"))) << i;
  }
  for (auto& s : streams) {
    ASSERT_NE(std::string::npos, s->ReadUntil("retry: 1000\n\n").find("retry: 1000\n\n"));
  }
  // Accepted after every stream: once it is let go, their deadlines too
  // have passed.
  Client silent(server_->Where());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.Ended());
  server_->Broadcast("late");
  for (auto& s : streams) {
    const std::string got = s->ReadUntil("data: late\n\n");
    EXPECT_NE(std::string::npos, got.find("\n\ndata: late\n\n")) << got;
    EXPECT_EQ(got.find("data: "), got.rfind("data: ")) << got;
    EXPECT_FALSE(s->EndedYet());
  }
  // As is a request in time on a connection of its own.
  Client asking(server_->Where());
  ASSERT_TRUE(asking.Send(Get("/after")));
  EXPECT_NE(std::string::npos, asking.ReadUntil("at /after\n").find("HTTP/1.1 200"));
}

// Whatever the handler throws is an answer of 500, and the server answers
// the next request as before.
TEST_F(HttpServerTest, AHandlerThatThrowsAnswers500) {
  Listen([](const std::string& target) -> HttpReply {
    if (target == "/exception") throw std::runtime_error("broken");
    if (target == "/memory") throw std::bad_alloc();
    if (target == "/failure") throw Failure{7, Site::Here()};
    return Echo(target);
  });
  for (const char* target : {"/exception", "/memory", "/failure"}) {
    SCOPED_TRACE(target);
    Client asking(server_->Where());
    ASSERT_TRUE(asking.Send(Get(target)));
    EXPECT_EQ(0u, asking.ReadUntil("Internal error\n").find("HTTP/1.1 500"));
    asking.Clear();
    ASSERT_TRUE(asking.Send(Get("/fine")));
    EXPECT_EQ(0u, asking.ReadUntil("at /fine\n").find("HTTP/1.1 200"));
  }
}

}  // namespace
}  // namespace zh
