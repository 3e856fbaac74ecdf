#include "platform/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
              std::chrono::milliseconds deadline = kRequestDeadline) {
    std::string reason;
    server_ = NewHttpServer("127.0.0.1", 0, "/events", {{"Cache-Control", "no-store"}},
                            std::move(handler), reason, deadline);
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

// A connection that says nothing is let go at the request's deadline; an
// event stream, older than that, still takes the events sent after it.
TEST_F(HttpServerTest, AStreamOutlivesTheRequestDeadline) {
  Listen(Echo, std::chrono::milliseconds(200));
  Client streaming(server_->Where());
  ASSERT_TRUE(streaming.Send(Get("/events")));
  ASSERT_NE(std::string::npos, streaming.ReadUntil("retry: 1000\n\n").find("retry: 1000\n\n"));
  Client silent(server_->Where());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.Ended());
  server_->Broadcast("late");
  EXPECT_NE(std::string::npos, streaming.ReadUntil("data: late\n\n").find("data: late\n\n"));
  // As does a request in time on a connection of its own.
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
