#ifndef SRC_PLATFORM_HTTP_SERVER_H_
#define SRC_PLATFORM_HTTP_SERVER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zh {

// What the server answers to one request; the status line, the length and
// the connection's headers are the server's.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A read-only HTTP/1.1 server on a thread of its own. It takes GET and
// HEAD alone (405 with Allow otherwise), limits the request line, the
// headers and their number (414, 431, 400), gives every request a deadline
// from its first byte, and holds at most a fixed number of connections and,
// apart from them, of event streams. Every request target but the event
// stream's goes to the handler, which runs on the server's thread and must
// not block; a request with a body is refused.
class HttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& target)>;
  virtual ~HttpServer() = default;
  // The address and port it listens on, as "127.0.0.1:8437" ("[::1]:8437").
  virtual std::string Where() const = 0;
  // Sends one event ("data: ...") to every client of the event stream;
  // safe from any thread. A client still taking an earlier one gets only
  // the latest once it is ready.
  virtual void Broadcast(const std::string& data) = 0;
  // Closes every connection and ends the thread; also when it goes.
  virtual void Stop() = 0;
};

// Whether this build has a server; NewHttpServer fails without one.
bool HttpServerBuilt();

// From the moment a request may begin (the connection accepted, or the
// last answer sent) to the whole request read; and for each answer sent.
inline constexpr std::chrono::milliseconds kRequestDeadline{10'000};
// How long a connection must have waited for its request before a new one
// may take its place when every place is taken: a burst of clients does
// not cut its own short.
inline constexpr std::chrono::milliseconds kEvictAfter{1'000};

// Listens on host (a numeric address, or "localhost") and port (0: any
// free one) and starts serving: events_target is the event stream, whose
// clients get the reply headers of stream_headers. Null with reason, in
// the system's words, when it cannot listen. The deadline and the wait
// before a place is taken are given only by tests, to see them pass
// quickly.
std::unique_ptr<HttpServer> NewHttpServer(
    const std::string& host, int port, const std::string& events_target,
    const std::vector<std::pair<std::string, std::string>>& stream_headers,
    HttpServer::Handler handler, std::string& reason,
    std::chrono::milliseconds deadline = kRequestDeadline,
    std::chrono::milliseconds evict_after = kEvictAfter);

}  // namespace zh

#endif  // SRC_PLATFORM_HTTP_SERVER_H_
