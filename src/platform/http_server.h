#ifndef SRC_PLATFORM_HTTP_SERVER_H_
#define SRC_PLATFORM_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zh {

// What the server answers to one request; the status line, the length and
// the connection's headers are the server's. The body is shared, never
// copied for a reply: every client of one page is sent the one rendering,
// which lives while any of them is still sent it (a large one is copied
// once, at its first reply, into pages the system sends from). Null is an
// empty body.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;
};

// A body of its own, for a reply made once.
inline std::shared_ptr<const std::string> HttpBody(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A read-only HTTP/1.1 server on a thread of its own (and a second one
// that shares the sending of large bodies). It takes GET and
// HEAD alone (405 with Allow otherwise), limits the request line, the
// headers and their number (414, 431, 400), gives every request a deadline
// from its first byte, and holds at most a fixed number of connections and,
// apart from them, of event streams. It answers only a request that names
// this machine (see NewHttpServer). Every request target but the event
// stream's goes to the handler, in origin form ("/path?query"), which runs
// on the server's thread and must not block; a request with a body is
// refused.
class HttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& target)>;
  virtual ~HttpServer() = default;
  // The address and port it listens on, as "127.0.0.1:8437" ("[::1]:8437").
  virtual std::string Where() const = 0;
  // Whether that address is a loopback one, which no other machine reaches.
  virtual bool Loopback() const = 0;
  // Sends one event ("data: ...") to every client of the event stream;
  // safe from any thread. A client still taking an earlier one gets only
  // the latest once it is ready.
  virtual void Broadcast(const std::string& data) = 0;
  // Closes every connection and ends the threads; also when it goes.
  virtual void Stop() = 0;
};

// Whether this build has a server; NewHttpServer fails without one.
bool HttpServerBuilt();

// From the moment a request may begin (the connection accepted, or the
// last answer sent) to the whole request read; and for each answer sent.
inline constexpr std::chrono::milliseconds kRequestDeadline{10'000};
// How long an answer must have been under way before a new client may
// take its place when every place is taken: a large page sent to a slow
// reader is not cut short by a burst.
inline constexpr std::chrono::milliseconds kEvictAfter{1'000};

// The server's caps and times. The tool's are the defaults; tests give
// theirs, to see them at work quickly.
struct HttpLimits {
  std::size_t connections = 256;  // reading requests or answering them
  std::size_t streams = 512;      // event streams, apart from them
  std::chrono::milliseconds deadline = kRequestDeadline;
  std::chrono::milliseconds evict_after = kEvictAfter;
};

// Descriptors the process keeps for itself beside the server's sockets:
// the standard handles, the lock, the tables being read, the walk's
// threads, the listening socket, an accept that is turned away. A large
// answer under way takes a pipe (two) beside its socket when one is left,
// and is sent from memory when none is.
inline constexpr std::size_t kDescriptorReserve = 128;
// Descriptors that the default caps and the reserve take together.
inline constexpr std::size_t kDescriptorsWanted = 256 + 512 + kDescriptorReserve;

// The caps that fit in this many open descriptors, the reserve kept: the
// defaults when they fit, else what is left shared out as they share it,
// a third to connections.
inline HttpLimits LimitsFor(std::size_t descriptors) {
  HttpLimits limits;
  if (descriptors >= kDescriptorsWanted) return limits;
  const std::size_t left = descriptors > kDescriptorReserve ? descriptors - kDescriptorReserve : 0;
  limits.connections = left / 3 > 0 ? left / 3 : 1;
  limits.streams = left > limits.connections ? left - limits.connections : 0;
  return limits;
}

// Listens on host (a numeric address, or "localhost" in any letter case)
// and port (0: any free one) and starts serving: events_target is the
// event stream, whose clients get the reply headers of stream_headers.
// Null with reason, in the system's words, when it cannot listen.
//
// A request must name this machine, so that a page of another site whose
// name was pointed at this address cannot read it: an HTTP/1.1 request
// without a Host, or any with two, is 400, and one whose Host (or whose
// absolute target's authority) is another name is 421. On a loopback
// address the names are "localhost" and the loopback addresses; on any
// other, also every numeric address and the machine's own host name (and
// that name under ".local"). The port is not looked at.
std::unique_ptr<HttpServer> NewHttpServer(
    const std::string& host, int port, const std::string& events_target,
    const std::vector<std::pair<std::string, std::string>>& stream_headers,
    HttpServer::Handler handler, std::string& reason, const HttpLimits& limits = {});

}  // namespace zh

#endif  // SRC_PLATFORM_HTTP_SERVER_H_
