#ifndef SRC_PLATFORM_HTTP_SOCKETS_H_
#define SRC_PLATFORM_HTTP_SOCKETS_H_

// Part of the HTTP server: what it asks of the system beside Asio, one
// file per system (posix_http_sockets.cpp, windows_http_sockets.cpp).

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

namespace zh {

// The system's own socket (a descriptor, a SOCKET), which Asio's native
// handles turn into and are made from.
using NativeSocket = boost::asio::detail::socket_type;

// Keeps an open socket from the programs this process starts.
void KeepFromPrograms(NativeSocket socket);

// Before the bind: the port is had by this socket alone, and at once
// again after a server before it ended.
void HoldPortAlone(NativeSocket listening);

enum class Accepted {
  Taken,      // a connection, kept from the programs started from its first instant
  None,       // none waits
  Again,      // one went before it was taken: try again at once
  Exhausted,  // no descriptor or no memory left
};
// Takes one waiting connection of a non-blocking listening socket.
Accepted AcceptOne(NativeSocket listening, NativeSocket& taken);

// Closes a socket that AcceptOne took and Asio was never given.
void CloseSocket(NativeSocket socket);

enum class Sent {
  All,      // every byte
  Blocked,  // the socket takes no more for now: wait until it is writable
  Failed,   // the connection is gone
};

// Where one answer of a head and BodyPages stands: what of both the
// socket took, and on Linux the pipe the pages pass through to it, made at
// the first answer. The pipe closes with it.
class PagesSending {
 public:
  PagesSending() = default;
  ~PagesSending();
  PagesSending(const PagesSending&) = delete;
  PagesSending& operator=(const PagesSending&) = delete;
  // For the next answer, once this one was sent whole: its pipe, empty
  // now, is kept.
  void Again() { sent_ = queued_ = 0; }

 private:
  friend class BodyPages;
  std::size_t sent_ = 0;    // of the head and the pages, taken by the socket
  std::size_t queued_ = 0;  // of the pages, put in the pipe
  int pipe_[2] = {-1, -1};
};

// A reply's large body copied once into pages of its own, never written
// again, which the system sends to a socket from where they are (vmsplice
// and splice, on Linux): no answer copies the body, however many take it.
// The pages are unmapped, never reused, when it goes: the system keeps
// those still being sent until they are. Where the system has no such
// send, none is made and the body is sent from memory.
class BodyPages {
 public:
  explicit BodyPages(std::string_view text);
  ~BodyPages();
  BodyPages(const BodyPages&) = delete;
  BodyPages& operator=(const BodyPages&) = delete;

  bool made() const { return pages_ != nullptr; }
  // On a non-blocking socket, what is left of the head and then of the
  // pages, until every byte is taken or the socket takes no more.
  Sent SendAfter(NativeSocket socket, std::string_view head, PagesSending& sending) const;

 private:
  const char* pages_ = nullptr;
  std::size_t size_ = 0;
  std::size_t length_ = 0;  // mapped
};

// Starts body on a thread that takes none of the process's signals.
std::thread StartServerThread(std::function<void()> body);

}  // namespace zh

#endif  // SRC_PLATFORM_HTTP_SOCKETS_H_
