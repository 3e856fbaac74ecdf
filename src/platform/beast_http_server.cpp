// The HTTP server with Boost.Beast, on every system: one io_context on one
// thread serves every connection, so held event streams and slow clients
// cost memory, not threads, and an idle server is one blocked wait
// (epoll_wait, or the completion port's). What Asio leaves to the system
// is in the files of platform/http_sockets.h.

#include "platform/http_server.h"

#include <algorithm>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "base/entry_point.h"
#include "base/thread_annotations.h"
#include "platform/http_sockets.h"

namespace zh {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The request line and the headers together, and the request line alone.
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kTargetLimit = 2 * 1024;
constexpr std::size_t kFieldLimit = 64;
// After an accept that failed (no descriptor left), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

using Headers = std::vector<std::pair<std::string, std::string>>;
// A reply's body as the server sends it: the shared text itself.
using SharedBody = http::span_body<const char>;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Of IPv4 and IPv6 alike, an IPv4 loopback written as IPv6 too.
bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const asio::ip::address_v6 v6 = address.to_v6();
  return v6.is_loopback() ||
         (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

// The host of an authority ("name", "1.2.3.4" or "[::1]", then ":port" or
// not) in lower case, its port dropped; false when it is not one. A name
// keeps to letters, digits and "-._~": nothing a percent or a user hides.
bool HostOf(std::string_view authority, std::string& host) {
  std::string_view rest = authority;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    beast::error_code ec;
    asio::ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
    if (ec) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    if (host.empty()) return false;
    for (char c : host) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() > 6) return false;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  host = Lower(host);
  return true;
}

class BeastServer;

// One client: requests one after another, until it asks for the event
// stream and takes events until it goes. The server owns it, in one of its
// two lists, and alone ends it (BeastServer::End); what is still pending
// for it holds it until it has run, and each completion looks first
// whether it was ended meanwhile: a write may have completed before the
// end, and its place in the server is then gone.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Place = std::list<std::shared_ptr<Connection>>::iterator;

  Connection(BeastServer& server, tcp::socket socket)
      : server_(server),
        stream_(std::move(socket)),
        buffer_(kHeaderLimit + 1024),
        deadline_(stream_.get_executor()) {}

  void Start() { Read(); }
  void Send(const std::shared_ptr<const std::string>& event);
  // Between requests or in the middle of one, not sending an answer.
  bool Reading() const { return reading_; }
  // When it began to wait for its request, or to send its answer.
  std::chrono::steady_clock::time_point since() const { return since_; }

 private:
  friend class BeastServer;  // its place, and its end

  // Asks the server to end it.
  void Close();
  // The socket's part of its end, which the server's End does.
  void Shut();
  void Read();
  void OnRead(beast::error_code ec);
  // The status that refuses the request for whom it names (0: none), and
  // its target in origin form.
  http::status Addressed(const http::request<http::empty_body>& request, std::string& target);
  void Refuse(http::status status, bool close);
  void Answer(const HttpReply& reply, bool head, bool keep);
  std::shared_ptr<http::response<http::empty_body>> StreamHeader() const;
  void StreamHead();
  void StartStream();
  void WatchForEnd();
  void Next();

  BeastServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool reading_ = false;
  std::chrono::steady_clock::time_point since_;
  bool closed_ = false;
  // The event stream's: an event being sent, the one to send after it.
  bool sending_ = false;
  std::shared_ptr<const std::string> next_;
  // The event stream's own deadline for each event sent: the stream's
  // timer would end the read that waits for the client's end too.
  asio::steady_timer deadline_;
  char discard_[256];
  // Where the server keeps it, and in which list: only the server's.
  Place place_;
  bool streaming_ = false;
};

// The connections, the streams and the latest event are the server's
// thread's alone, and other threads reach them only by posting to io_
// (Broadcast, Stop), the event to post beside it under its lock; where_,
// loopback_ and names_ are set before the thread starts, and thread_ is
// the owner's.
class BeastServer final : public HttpServer {
 public:
  BeastServer(std::string events, Headers stream_headers, Handler handler,
              const HttpLimits& limits)
      : limits_(limits),
        acceptor_(io_),
        pause_(io_),
        events_(std::move(events)),
        stream_headers_(std::move(stream_headers)),
        handler_(std::move(handler)) {}
  ~BeastServer() override { Stop(); }

  bool Listen(const std::string& host, int port, std::string& reason);

  std::string Where() const override { return where_; }
  bool Loopback() const override { return loopback_; }

  // Broadcasts that come faster than the server's thread takes them are
  // one: the latest, as a stream still sending gets only the latest.
  void Broadcast(const std::string& data) override {
    auto event = std::make_shared<const std::string>("data: " + data + "\n\n");
    {
      MutexLock hold(pending_mutex_);
      const bool posted = pending_ != nullptr;
      pending_ = std::move(event);
      if (posted) return;
    }
    asio::post(io_, [this] {
      {
        MutexLock hold(pending_mutex_);
        latest_ = std::move(pending_);
        pending_.reset();
      }
      for (auto& stream : streams_) stream->Send(latest_);
    });
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] {
      stopping_ = true;
      beast::error_code ec;
      acceptor_.close(ec);
      pause_.cancel();
      for (auto* list : {&connections_, &streams_}) {
        while (!list->empty()) End(*list->front());
      }
    });
    thread_.join();
  }

  // What a connection needs of the server, on its thread.
  std::chrono::milliseconds deadline() const { return limits_.deadline; }
  const std::string& events() const { return events_; }
  const Headers& stream_headers() const { return stream_headers_; }
  // Whether a request's host (as HostOf gives it) names this machine.
  bool NamesThisMachine(const std::string& host) const {
    if (host == "localhost") return true;
    beast::error_code ec;
    const bool bracketed = host.front() == '[';
    auto address = bracketed ? asio::ip::address(asio::ip::make_address_v6(
                                   host.substr(1, host.size() - 2), ec))
                             : asio::ip::address(asio::ip::make_address_v4(host, ec));
    if (!ec) return !loopback_ || IsLoopback(address);
    return !loopback_ && std::find(names_.begin(), names_.end(), host) != names_.end();
  }
  // The handler is the entry point of code beyond the server: what it
  // throws is an answer of 500, and the server goes on.
  HttpReply Handle(const std::string& target) {
    HttpReply reply;
    if (CatchAtEntry([&] { reply = handler_(target); }))
      return HttpReply{500, "text/plain; charset=utf-8", {}, HttpBody("Internal error\n")};
    return reply;
  }
  bool MoveToStreams(Connection& c) {
    if (streams_.size() >= limits_.streams) return false;
    streams_.splice(streams_.end(), connections_, c.place_);
    c.streaming_ = true;
    return true;
  }
  // A connection that begins a request again goes to the end of the
  // line: the front is the one that waited longest.
  void Touch(Connection& c) {
    if (!c.streaming_) connections_.splice(connections_.end(), connections_, c.place_);
  }
  // The one way a connection ends: out of its list, its socket shut. It is
  // held to the end of the call, so whoever asked may be it.
  void End(Connection& c) {
    if (c.closed_) return;
    std::shared_ptr<Connection> held = *c.place_;
    (c.streaming_ ? streams_ : connections_).erase(c.place_);
    held->Shut();
  }
  const std::shared_ptr<const std::string>& latest() const { return latest_; }

 private:
  void Accept();
  void TakeOne();
  void Admit(NativeSocket fd);
  Connection* MakeRoom();

  const HttpLimits limits_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::thread thread_;
  std::string where_;
  bool loopback_ = true;
  // The machine's own names, for an address other than loopback.
  std::vector<std::string> names_;
  const std::string events_;
  const Headers stream_headers_;
  const Handler handler_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::list<std::shared_ptr<Connection>> streams_;
  std::shared_ptr<const std::string> latest_;
  // The event broadcast and not yet taken by the thread: posted once.
  Mutex pending_mutex_;
  std::shared_ptr<const std::string> pending_ GUARDED_BY(pending_mutex_);
  bool stopping_ = false;
};

void Connection::Close() { server_.End(*this); }

void Connection::Shut() {
  closed_ = true;
  deadline_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Connection::Read() {
  reading_ = true;
  since_ = std::chrono::steady_clock::now();
  server_.Touch(*this);
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  stream_.expires_after(server_.deadline());
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->OnRead(ec);
                   });
}

void Connection::OnRead(beast::error_code ec) {
  reading_ = false;
  if (closed_) return;
  if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
      ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
      ec == asio::error::eof) {
    Close();
    return;
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    // A request line that did not end within the limit (the parser has
    // no target yet) is the target's fault, else the headers'.
    Refuse(parser_->get().target().empty() ? http::status::uri_too_long
                                           : http::status::request_header_fields_too_large,
           true);
    return;
  }
  // A body is refused, but for what its headers say first: a POST with
  // one is a method not allowed.
  const bool body = ec == http::error::unexpected_body && parser_->is_header_done();
  if (ec && !body) {
    Refuse(http::status::bad_request, true);
    return;
  }
  const auto& request = parser_->get();
  if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > kFieldLimit) {
    Refuse(http::status::bad_request, true);
    return;
  }
  if (request.target().size() > kTargetLimit) {
    Refuse(http::status::uri_too_long, true);
    return;
  }
  std::string target;
  if (http::status refused = Addressed(request, target); refused != http::status::unknown) {
    Refuse(refused, true);
    return;
  }
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) {
    Refuse(http::status::method_not_allowed, true);
    return;
  }
  if (body) {
    Refuse(http::status::bad_request, true);
    return;
  }
  // Every route ignores the query, the event stream's too.
  if (target.substr(0, target.find('?')) == server_.events()) {
    if (head) {
      StreamHead();
    } else {
      StartStream();
    }
    return;
  }
  // HTTP/1.0 asks to be kept open in a way of its own: it is not.
  Answer(server_.Handle(target), head, request.version() == 11 && request.keep_alive());
}

http::status Connection::Addressed(const http::request<http::empty_body>& request,
                                   std::string& target) {
  target = std::string(request.target());
  std::string host;
  const auto hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return http::status::bad_request;
  // An absolute target names its host in place of the Host field.
  std::string authority;
  if (target.size() >= 7 && Lower(target.substr(0, 7)) == "http://") {
    std::size_t end = target.find_first_of("/?#", 7);
    authority = target.substr(7, end == std::string::npos ? end : end - 7);
    target = end == std::string::npos ? "/" : target.substr(end);
    if (target.front() == '?') target.insert(0, "/");
  } else if (hosts == 1) {
    authority = std::string(request[http::field::host]);
  } else {
    return http::status::unknown;  // HTTP/1.0, no Host, an origin target
  }
  if (!HostOf(authority, host)) return http::status::bad_request;
  if (!server_.NamesThisMachine(host)) return http::status::misdirected_request;
  return http::status::unknown;
}

void Connection::Refuse(http::status status, bool close) {
  HttpReply reply;
  reply.status = static_cast<int>(status);
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = HttpBody(std::string(http::obsolete_reason(status)) + "\n");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (status == http::status::method_not_allowed) reply.headers.emplace_back("Allow", "GET, HEAD");
  Answer(reply, false, !close);
}

// The body is sent from the reply's own string, held until the write
// ends: nothing of it is copied, however many clients take it.
void Connection::Answer(const HttpReply& reply, bool head, bool keep) {
  static const auto empty = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> body = reply.body ? reply.body : empty;
  auto message = std::make_shared<http::response<SharedBody>>(
      static_cast<http::status>(reply.status), 11);
  if (!reply.content_type.empty()) message->set(http::field::content_type, reply.content_type);
  for (const auto& [name, value] : reply.headers) message->set(name, value);
  message->keep_alive(keep);
  message->content_length(body->size());
  if (!head) message->body() = SharedBody::value_type(body->data(), body->size());
  auto serializer = std::make_shared<http::response_serializer<SharedBody>>(*message);
  since_ = std::chrono::steady_clock::now();
  stream_.expires_after(server_.deadline());
  auto done = [self = shared_from_this(), message, serializer, body, keep](beast::error_code ec,
                                                                          std::size_t) {
    // Ended meanwhile (the server stopping): its place is gone.
    if (self->closed_) return;
    if (ec || !keep) {
      self->Close();
    } else {
      self->Read();
    }
  };
  if (head) {
    http::async_write_header(stream_, *serializer, std::move(done));
  } else {
    http::async_write(stream_, *serializer, std::move(done));
  }
}

std::shared_ptr<http::response<http::empty_body>> Connection::StreamHeader() const {
  auto message = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
  message->set(http::field::content_type, "text/event-stream");
  for (const auto& [name, value] : server_.stream_headers()) message->set(name, value);
  // The stream ends with the connection: no length.
  message->keep_alive(false);
  return message;
}

// The event stream's headers alone, and the end.
void Connection::StreamHead() {
  auto message = StreamHeader();
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*message);
  since_ = std::chrono::steady_clock::now();
  stream_.expires_after(server_.deadline());
  http::async_write_header(
      stream_, *serializer,
      [self = shared_from_this(), message, serializer](beast::error_code, std::size_t) {
        if (!self->closed_) self->Close();
      });
}

void Connection::StartStream() {
  if (!server_.MoveToStreams(*this)) {
    Refuse(http::status::service_unavailable, true);
    return;
  }
  auto message = StreamHeader();
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*message);
  sending_ = true;
  stream_.expires_after(server_.deadline());
  http::async_write_header(
      stream_, *serializer,
      [self = shared_from_this(), message, serializer](beast::error_code ec, std::size_t) {
        if (self->closed_) return;
        // A client that says more after asking for the stream is not one.
        if (ec || self->buffer_.size() > 0) {
          self->Close();
          return;
        }
        // A client that lost the connection asks again a second later, and
        // begins with the latest event.
        static const auto retry = std::make_shared<const std::string>("retry: 1000\n\n");
        self->stream_.expires_never();
        self->sending_ = false;
        self->Send(retry);
        if (self->server_.latest()) self->Send(self->server_.latest());
        self->WatchForEnd();
      });
}

// A stream's client sends nothing more: a read tells when it goes, and
// anything it sends ends it too.
void Connection::WatchForEnd() {
  stream_.socket().async_read_some(asio::buffer(discard_),
                                   [self = shared_from_this()](beast::error_code, std::size_t) {
                                     self->Close();
                                   });
}

void Connection::Send(const std::shared_ptr<const std::string>& event) {
  if (closed_) return;
  if (sending_) {
    next_ = event;
    return;
  }
  sending_ = true;
  deadline_.expires_after(server_.deadline());
  deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->Close();
  });
  asio::async_write(stream_.socket(), asio::buffer(*event),
                    [self = shared_from_this(), event](beast::error_code ec, std::size_t) {
                      self->sending_ = false;
                      self->deadline_.cancel();
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->Next();
                    });
}

void Connection::Next() {
  if (closed_) return;
  if (next_) {
    auto event = std::move(next_);
    next_.reset();
    Send(event);
  }
}

bool BeastServer::Listen(const std::string& host, int port, std::string& reason) {
  beast::error_code ec;
  std::string name = host;
  if (Lower(name) == "localhost") name = "127.0.0.1";
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto address = asio::ip::make_address(name, ec);
  if (ec) {
    reason = "'" + host + "' is not a numeric address";
    return false;
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) KeepFromPrograms(acceptor_.native_handle());
  if (!ec) HoldPortAlone(acceptor_.native_handle());
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    reason = ec.message();
    return false;
  }
  tcp::endpoint bound = acceptor_.local_endpoint(ec);
  std::string shown = bound.address().to_string();
  where_ = (bound.address().is_v6() ? "[" + shown + "]" : shown) + ":" + std::to_string(bound.port());
  loopback_ = IsLoopback(bound.address());
  // The names the machine gives itself: "box", or "box.example.org" and
  // "box", each under ".local" too, as multicast DNS gives it.
  const std::string own = asio::ip::host_name(ec);
  if (!ec && !own.empty()) {
    const std::string full = Lower(own);
    const std::string first = full.substr(0, full.find('.'));
    for (const std::string& n : {full, first, first + ".local"}) {
      if (std::find(names_.begin(), names_.end(), n) == names_.end()) names_.push_back(n);
    }
  }
  Accept();
  // The thread's one catch: a completion that throws (no memory) is
  // dropped with what it held, and the server goes on with the rest.
  thread_ = StartServerThread([this] {
    while (CatchAtEntry([this] { io_.run(); })) {
    }
  });
  return true;
}

// Accepts by itself once the listening socket is ready, so that a new
// connection is kept from the programs started from its first instant:
// the runs a watch starts inherit none.
void BeastServer::Accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    TakeOne();
  });
}

// One connection a turn: what the connections admitted before it were
// sent is read first, so that one whose request has come is never the
// one let go to make room for it.
void BeastServer::TakeOne() {
  if (stopping_) return;
  for (;;) {
    NativeSocket fd;
    const Accepted accepted = AcceptOne(acceptor_.native_handle(), fd);
    if (accepted == Accepted::Taken) {
      Admit(fd);
      asio::post(io_, [this] { TakeOne(); });
      return;
    }
    if (accepted == Accepted::Again) continue;
    if (accepted == Accepted::None) break;
    // No descriptor or no memory left: a pause, not a busy loop.
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this](beast::error_code e) {
      if (!e && !stopping_) Accept();
    });
    return;
  }
  Accept();
}

// Every place taken: the client that has waited longest for its request,
// however short its wait, makes room, so that slow clients, even those
// that come back each time they are let go, cannot keep a quick one out.
// Without one, the answer under way longest, evict_after at least; else
// none.
Connection* BeastServer::MakeRoom() {
  Connection* oldest = nullptr;
  for (const auto& c : connections_) {
    if (c->Reading()) return c.get();
    if (oldest == nullptr || c->since() < oldest->since()) oldest = c.get();
  }
  if (oldest == nullptr || std::chrono::steady_clock::now() - oldest->since() < limits_.evict_after)
    return nullptr;
  return oldest;
}

void BeastServer::Admit(NativeSocket fd) {
  if (connections_.size() >= limits_.connections) {
    Connection* room = MakeRoom();
    if (room == nullptr) {
      CloseSocket(fd);
      return;
    }
    End(*room);
  }
  beast::error_code ec;
  tcp::socket socket(io_);
  socket.assign(acceptor_.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    CloseSocket(fd);
    return;
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  connection->place_ = connections_.insert(connections_.end(), connection);
  connection->Start();
}

}  // namespace

bool HttpServerBuilt() { return true; }

std::unique_ptr<HttpServer> NewHttpServer(const std::string& host, int port,
                                          const std::string& events_target,
                                          const Headers& stream_headers,
                                          HttpServer::Handler handler, std::string& reason,
                                          const HttpLimits& limits) {
  auto server =
      std::make_unique<BeastServer>(events_target, stream_headers, std::move(handler), limits);
  if (!server->Listen(host, port, reason)) return nullptr;
  return server;
}

}  // namespace zh
