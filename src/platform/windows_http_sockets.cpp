// The HTTP server's sockets on Windows: each made not inheritable as soon
// as it is had. A program started meanwhile is given only the handles it
// is listed (windows_watch.cpp), so the moment between cannot leak one.

#include <winsock2.h>
#include <windows.h>

#include "platform/http_sockets.h"

namespace zh {

void KeepFromPrograms(NativeSocket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Here SO_REUSEADDR would let a second server take the port beside the
// first; without it a port is had again at once all the same.
void HoldPortAlone(NativeSocket listening) {
  BOOL alone = TRUE;
  ::setsockopt(listening, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&alone),
               sizeof alone);
}

Accepted AcceptOne(NativeSocket listening, NativeSocket& taken) {
  taken = ::accept(listening, nullptr, nullptr);
  if (taken != INVALID_SOCKET) {
    KeepFromPrograms(taken);
    return Accepted::Taken;
  }
  switch (::WSAGetLastError()) {
    case WSAEINTR:
    case WSAECONNABORTED:
    case WSAECONNRESET:
      return Accepted::Again;
    case WSAEWOULDBLOCK:
      return Accepted::None;
    default:
      return Accepted::Exhausted;
  }
}

void CloseSocket(NativeSocket socket) { ::closesocket(socket); }

// Every body is sent from memory here: none is given pages of its own.
BodyPages::BodyPages(std::string_view text) : size_(text.size()) {}
BodyPages::~BodyPages() = default;
PagesSending::~PagesSending() = default;
Sent BodyPages::SendAfter(NativeSocket, std::string_view, PagesSending&) const {
  return Sent::Failed;
}

// Windows has no signals to keep from a thread: a console's Ctrl-C comes
// on a thread of the system's own.
std::thread StartServerThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace zh
