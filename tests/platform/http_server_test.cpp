#include "platform/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "support/serve_built.h"

namespace zh {
namespace {

// Long enough for any wait that ends in a test that passes.
constexpr int kPatienceMs = 10'000;

// A client on a socket of its own, for one thread.
class Client {
 public:
  explicit Client(const std::string& where) {
    std::size_t colon = where.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))));
    ::inet_pton(AF_INET, where.substr(0, colon).c_str(), &address.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }

  // What the server sent until text came, the connection ended, or the
  // patience ran out.
  std::string ReadUntil(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (fd_ >= 0 && read_.find(text) == std::string::npos && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
      } else {
        read_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return read_;
  }

  // Whether the server ended the connection within the patience.
  bool Ended() {
    ReadUntil(std::string(1, '\0') + "never sent");
    return ended_;
  }

  // Reads what has come so far, without waiting; whether the server has
  // ended the connection.
  bool EndedYet() {
    char buffer[4096];
    while (fd_ >= 0 && !ended_) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        read_.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else if (n == 0 || errno != EINTR) {
        ended_ = true;  // closed, or reset
      }
    }
    return ended_;
  }

  // What was read so far.
  const std::string& read() const { return read_; }

  // Forgets what was read so far.
  void Clear() { read_.clear(); }

 private:
  int fd_ = -1;
  std::string read_;
  bool ended_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZH_SKIP_WITHOUT_SERVE(); }

  void Listen(HttpServer::Handler handler,
              std::chrono::milliseconds deadline = kRequestDeadline,
              std::chrono::milliseconds evict_after = kEvictAfter) {
    std::string reason;
    server_ = NewHttpServer("127.0.0.1", 0, "/events", {{"Cache-Control", "no-store"}},
                            std::move(handler), reason, deadline, evict_after);
    ASSERT_NE(nullptr, server_) << reason;
  }

  static std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
  }

  std::unique_ptr<HttpServer> server_;
};

HttpReply Echo(const std::string& target) {
  return HttpReply{200, "text/plain", {}, "at " + target + "\n"};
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
  Listen(Echo, std::chrono::milliseconds(300));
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
  const std::string endless = "GET / HTTP/1.1\r\nHost: test\r\nX-Slow: ";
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

// With every place taken by clients still sending their requests, a new
// client is closed at once while the one that has waited longest has
// waited less than evict_after, a burst not cutting its own short; past
// that, the longest waiting is let go, unanswered, to make room, and the
// new one is answered.
TEST_F(HttpServerTest, TheLongestWaitingMakesRoomWhenEveryPlaceIsTaken) {
  constexpr int kPlaces = 256;  // the server's connections, streams apart
  const std::chrono::milliseconds never = std::chrono::hours(1);
  for (bool room : {false, true}) {
    SCOPED_TRACE(room ? "past evict_after" : "within evict_after");
    Listen(Echo, never, room ? std::chrono::milliseconds(50) : never);
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < kPlaces; ++i) {
      slow.push_back(std::make_unique<Client>(server_->Where()));
      ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\n")) << i;
    }
    // The server has taken them all once one sent after them is answered
    // or refused: it accepts in order.
    std::vector<std::unique_ptr<Client>> newcomers;
    for (int n = 0; n < (room ? 3 : 1); ++n) {
      bool answered = false;
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
      while (!answered && std::chrono::steady_clock::now() < until) {
        auto newcomer = std::make_unique<Client>(server_->Where());
        newcomer->Send(Get("/new"));
        answered = newcomer->ReadUntil("at /new\n").find("HTTP/1.1 200") == 0;
        if (answered) {
          // Held open, so that the next one must find a place too.
          newcomers.push_back(std::move(newcomer));
        } else if (!room) {
          EXPECT_TRUE(newcomer->Ended());
          EXPECT_EQ("", newcomer->read());
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      EXPECT_EQ(room, answered) << n;
      if (room) {
        // The oldest went, in the order they came, and no other.
        EXPECT_TRUE(slow[n]->Ended()) << n;
        EXPECT_EQ("", slow[n]->read()) << n;
      }
      for (std::size_t i = room ? n + 1 : 0; i < slow.size(); ++i) {
        EXPECT_FALSE(slow[i]->EndedYet()) << n << " " << i;
      }
    }
    server_->Stop();
  }
}

// Event streams are held past the request's deadline, which lets go a
// connection that says nothing, and each takes the next event once.
TEST_F(HttpServerTest, TwoHundredStreamsOutliveTheRequestDeadline) {
  Listen(Echo, std::chrono::milliseconds(200));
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
