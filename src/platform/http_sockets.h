#ifndef SRC_PLATFORM_HTTP_SOCKETS_H_
#define SRC_PLATFORM_HTTP_SOCKETS_H_

// Part of the HTTP server: what it asks of the system beside Asio, one
// file per system (posix_http_sockets.cpp, windows_http_sockets.cpp).

#include <boost/asio/ip/tcp.hpp>
#include <functional>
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

// Starts body on a thread that takes none of the process's signals.
std::thread StartServerThread(std::function<void()> body);

}  // namespace zh

#endif  // SRC_PLATFORM_HTTP_SOCKETS_H_
