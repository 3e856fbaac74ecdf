// The HTTP server with Boost.Beast, on every system: one io_context on one
// thread serves every connection, so held event streams and slow clients
// cost memory, not threads, and an idle server is one blocked wait
// (epoll_wait, or the completion port's). A second thread, started at the
// first large answer it is given, shares the sending of large bodies'
// pages where the system has them (Linux). What Asio leaves to the system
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
#include <array>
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
using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();
// Bodies from this size on are sent from pages of their own (BodyPages)
// where the system can; below it, one send of the head and the body
// together costs fewer calls, and the copy is nothing.
constexpr std::size_t kPagesFrom = 64 * 1024;
// The pipes kept for large answers to come, beside those under way.
constexpr std::size_t kIdleSendings = 16;

// An answer's head: the status line, the headers in their order, then
// "Connection: close" when the connection ends after it, and the body's
// length when it has one (not the event stream's).
void AppendHead(std::string& head, int status, const std::string& content_type,
                const Headers& headers, bool keep, std::optional<std::size_t> length) {
  auto field = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  head.append(http::obsolete_reason(static_cast<http::status>(status))).append("\r\n");
  if (!content_type.empty()) field("Content-Type", content_type);
  for (const auto& [name, value] : headers) field(name, value);
  if (!keep) field("Connection", "close");
  if (length) field("Content-Length", std::to_string(*length));
  head.append("\r\n");
}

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
        socket_(std::move(socket)),
        buffer_(kHeaderLimit + 1024),
        deadline_(socket_.get_executor()) {}

  void Start() { Read(); }
  void Send(const std::shared_ptr<const std::string>& event);
  // Between requests or in the middle of one, not sending an answer.
  bool Reading() const { return reading_; }
  // When it began to wait for its request, or to send its answer.
  Clock::time_point since() const { return since_; }

 private:
  friend class BeastServer;  // its place, and its end

  // Asks the server to end it.
  void Close();
  // The socket's part of its end, which the server's End does; for an
  // answer on the sender's thread, once it is back.
  void Shut();
  void Release();
  void Read();
  void OnRead(beast::error_code ec);
  // The status that refuses the request for whom it names (0: none), and
  // its target in origin form.
  http::status Addressed(const http::request<http::empty_body>& request, std::string& target);
  void Refuse(http::status status, bool close);
  void Answer(const HttpReply& reply, bool head, bool keep);
  void SendAnswer();
  void OnPagesSent(Sent sent);
  void Answered();
  void StreamHeader();
  void StreamHead();
  void StartStream();
  void WatchForEnd();
  void Next();
  // The connection ends at due, unless due is moved on meanwhile (kNever:
  // it waits for nothing). One wait is armed for many requests: a timer
  // set again for each would cost the system calls of a request.
  void Due(Clock::time_point due);
  void OnDue(beast::error_code ec);

  BeastServer& server_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool reading_ = false;
  Clock::time_point since_;
  bool closed_ = false;
  Clock::time_point due_ = kNever;
  bool timing_ = false;
  asio::steady_timer deadline_;
  // The answer being sent: its head, its body and the body's pages, held
  // until it is sent, and the bytes of both sent so far.
  std::string head_;
  std::shared_ptr<const std::string> body_;
  std::shared_ptr<const BodyPages> pages_;
  std::unique_ptr<PagesSending> pages_sending_;
  std::size_t sent_ = 0;
  bool keep_ = false;
  // The answer's pages are being sent on the sender's thread, which alone
  // touches the socket, the head and the pages meanwhile.
  bool handed_ = false;
  // The event stream's: an event being sent, the one to send after it.
  bool sending_ = false;
  std::shared_ptr<const std::string> next_;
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
    // The answers on the sender's thread come back before the server's
    // thread ends: each holds it.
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
    if (sender_thread_.joinable()) {
      sender_work_.reset();
      sender_thread_.join();
    }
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

  // The pages a large body is sent from: made at its first answer, and
  // kept while the body lives, so every answer of one rendering takes the
  // one copy. Null where the system makes none.
  std::shared_ptr<const BodyPages> PagesOf(const std::shared_ptr<const std::string>& body) {
    ForgetGoneBodies();
    for (const Paged& paged : paged_) {
      if (paged.text == body.get()) return paged.pages->made() ? paged.pages : nullptr;
    }
    paged_.push_back(Paged{body, body.get(), std::make_shared<const BodyPages>(*body)});
    return paged_.back().pages->made() ? paged_.back().pages : nullptr;
  }
  // A pipe for a large answer, one that the last ones left if any: a pipe
  // made and closed for every answer would cost four calls of its own.
  std::unique_ptr<PagesSending> TakeSending() {
    if (idle_sendings_.empty()) return std::make_unique<PagesSending>();
    auto sending = std::move(idle_sendings_.back());
    idle_sendings_.pop_back();
    return sending;
  }
  // Large answers are spread over two threads: a send of pages goes to
  // the sender's while it holds fewer than two, else it is the server
  // thread's own, so that both send while several clients take a large
  // body. A single client is served on this thread alone: a hand-over
  // would only cost it two wakes.
  bool HandOver() const { return sending_off_ < 2 && connections_.size() > 1; }
  void SendOff(std::shared_ptr<Connection> c);
  void BackFromSender() { --sending_off_; }
  void GiveBack(std::unique_ptr<PagesSending> sending) {
    if (idle_sendings_.size() >= kIdleSendings) return;
    sending->Again();
    idle_sendings_.push_back(std::move(sending));
  }
  // The pages of bodies no longer given: each goes once its last answer
  // is sent.
  void ForgetGoneBodies() {
    std::erase_if(paged_, [](const Paged& paged) { return paged.body.expired(); });
  }

 private:
  struct Paged {
    std::weak_ptr<const std::string> body;
    const std::string* text;
    std::shared_ptr<const BodyPages> pages;
  };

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
  std::vector<Paged> paged_;
  std::vector<std::unique_ptr<PagesSending>> idle_sendings_;
  // The second thread, started at the first answer handed to it, and the
  // answers it holds (the server thread's count).
  asio::io_context sender_io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> sender_work_;
  std::thread sender_thread_;
  int sending_off_ = 0;
  // The event broadcast and not yet taken by the thread: posted once.
  Mutex pending_mutex_;
  std::shared_ptr<const std::string> pending_ GUARDED_BY(pending_mutex_);
  bool stopping_ = false;
};

void Connection::Close() { server_.End(*this); }

void Connection::Shut() {
  closed_ = true;
  deadline_.cancel();
  if (!handed_) Release();
}

void Connection::Release() {
  body_.reset();
  pages_.reset();
  pages_sending_.reset();
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void Connection::Due(Clock::time_point due) {
  due_ = due;
  if (timing_ || due == kNever) return;
  timing_ = true;
  deadline_.expires_at(due);
  deadline_.async_wait([self = shared_from_this()](beast::error_code ec) { self->OnDue(ec); });
}

void Connection::OnDue(beast::error_code ec) {
  timing_ = false;
  if (closed_ || ec || due_ == kNever) return;
  if (Clock::now() >= due_) {
    Close();
    return;
  }
  Due(due_);
}

void Connection::Read() {
  reading_ = true;
  since_ = Clock::now();
  server_.Touch(*this);
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  Due(since_ + server_.deadline());
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->OnRead(ec);
                   });
}

void Connection::OnRead(beast::error_code ec) {
  reading_ = false;
  if (closed_) return;
  if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
      ec == asio::error::connection_reset || ec == asio::error::eof) {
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

// The body is sent from the reply's own string, or from its pages, held
// until the answer is sent: nothing of it is copied, however many clients
// take it. What the socket takes at once is sent at once, and the next
// request read without a turn between.
void Connection::Answer(const HttpReply& reply, bool head, bool keep) {
  const std::size_t length = reply.body ? reply.body->size() : 0;
  head_.clear();
  AppendHead(head_, reply.status, reply.content_type, reply.headers, keep, length);
  body_ = head || length == 0 ? nullptr : reply.body;
  pages_ = body_ && length >= kPagesFrom ? server_.PagesOf(body_) : nullptr;
  if (pages_) pages_sending_ = server_.TakeSending();
  sent_ = 0;
  keep_ = keep;
  since_ = Clock::now();
  Due(since_ + server_.deadline());
  SendAnswer();
}

void Connection::SendAnswer() {
  if (pages_ && server_.HandOver()) {
    handed_ = true;
    server_.SendOff(shared_from_this());
    return;
  }
  if (pages_) {
    OnPagesSent(pages_->SendAfter(socket_.native_handle(), head_, *pages_sending_));
    return;
  }
  const std::string_view body = body_ ? std::string_view(*body_) : std::string_view();
  auto left = [this, body] {
    const std::size_t in_body = sent_ > head_.size() ? sent_ - head_.size() : 0;
    return std::array<asio::const_buffer, 2>{
        asio::buffer(head_) + std::min(sent_, head_.size()), asio::buffer(body) + in_body};
  };
  beast::error_code ec;
  sent_ += socket_.write_some(left(), ec);
  if (sent_ == head_.size() + body.size()) {
    Answered();
    return;
  }
  if (ec && ec != asio::error::would_block) {
    Close();
    return;
  }
  asio::async_write(socket_, left(), [self = shared_from_this()](beast::error_code e, std::size_t) {
    // Ended meanwhile (the server stopping): its place is gone.
    if (self->closed_) return;
    if (e) {
      self->Close();
    } else {
      self->Answered();
    }
  });
}

// The rest of a large answer, on the server's thread: what the socket
// does not take at once is sent as it becomes writable.
void Connection::OnPagesSent(Sent sent) {
  if (sent == Sent::All) {
    Answered();
  } else if (sent == Sent::Failed) {
    Close();
  } else {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (self->closed_) return;
      if (ec) {
        self->Close();
      } else {
        self->SendAnswer();
      }
    });
  }
}

// A send of an answer's pages on the second thread, its outcome back on
// the server's. The connection stays in its list and under its
// deadline meanwhile; an end asked for then is finished on its return.
void BeastServer::SendOff(std::shared_ptr<Connection> c) {
  ++sending_off_;
  if (!sender_thread_.joinable()) {
    sender_work_.emplace(sender_io_.get_executor());
    sender_thread_ = StartServerThread([this] {
      while (CatchAtEntry([this] { sender_io_.run(); })) {
      }
    });
  }
  const NativeSocket socket = c->socket_.native_handle();
  // The connection goes back whole: it is never let go on this thread.
  auto hold = asio::make_work_guard(io_);
  asio::post(sender_io_, [this, c = std::move(c), socket, hold = std::move(hold)]() mutable {
    const Sent sent = c->pages_->SendAfter(socket, c->head_, *c->pages_sending_);
    asio::post(io_, [this, c = std::move(c), sent] {
      BackFromSender();
      c->handed_ = false;
      if (c->closed_) {
        c->Release();
      } else if (sent == Sent::Blocked) {
        // The wait is the server thread's, from a send of its own: the
        // socket may have become writable again before it could wait, and
        // that wake went to no one.
        c->OnPagesSent(c->pages_->SendAfter(c->socket_.native_handle(), c->head_,
                                            *c->pages_sending_));
      } else {
        c->OnPagesSent(sent);
      }
    });
  });
}

// The rendering is let go as soon as it is sent: a connection holds none
// between requests.
void Connection::Answered() {
  if (pages_) {
    pages_.reset();
    server_.GiveBack(std::move(pages_sending_));
    server_.ForgetGoneBodies();
  }
  body_.reset();
  if (keep_) {
    Read();
  } else {
    Close();
  }
}

void Connection::StreamHeader() {
  head_.clear();
  // The stream ends with the connection: no length.
  AppendHead(head_, 200, "text/event-stream", server_.stream_headers(), false, std::nullopt);
}

// The event stream's headers alone, and the end.
void Connection::StreamHead() {
  StreamHeader();
  since_ = Clock::now();
  Due(since_ + server_.deadline());
  asio::async_write(socket_, asio::buffer(head_),
                    [self = shared_from_this()](beast::error_code, std::size_t) {
                      if (!self->closed_) self->Close();
                    });
}

void Connection::StartStream() {
  if (!server_.MoveToStreams(*this)) {
    Refuse(http::status::service_unavailable, true);
    return;
  }
  StreamHeader();
  sending_ = true;
  Due(Clock::now() + server_.deadline());
  asio::async_write(
      socket_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (self->closed_) return;
        // A client that says more after asking for the stream is not one.
        if (ec || self->buffer_.size() > 0) {
          self->Close();
          return;
        }
        // A client that lost the connection asks again a second later, and
        // begins with the latest event.
        static const auto retry = std::make_shared<const std::string>("retry: 1000\n\n");
        self->Due(kNever);
        self->sending_ = false;
        self->Send(retry);
        if (self->server_.latest()) self->Send(self->server_.latest());
        self->WatchForEnd();
      });
}

// A stream's client sends nothing more: a read tells when it goes, and
// anything it sends ends it too.
void Connection::WatchForEnd() {
  socket_.async_read_some(asio::buffer(discard_),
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
  Due(Clock::now() + server_.deadline());
  asio::async_write(socket_, asio::buffer(*event),
                    [self = shared_from_this(), event](beast::error_code ec, std::size_t) {
                      self->sending_ = false;
                      if (self->closed_) return;
                      self->Due(kNever);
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
  // An answer is sent as far as the socket takes it at once; and its last
  // packet leaves without waiting for the one before to be acknowledged.
  socket.non_blocking(true, ec);
  socket.set_option(tcp::no_delay(true), ec);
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
