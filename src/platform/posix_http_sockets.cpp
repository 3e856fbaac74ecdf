// The HTTP server's sockets on POSIX: close-on-exec from the accept on,
// and a thread born with every signal blocked.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/http_sockets.h"
#include "platform/posix_signals_blocked.h"

namespace zh {

void KeepFromPrograms(NativeSocket socket) { ::fcntl(socket, F_SETFD, FD_CLOEXEC); }

// A port is never shared here: the option lets a new server have it while
// the connections of the one before still wait out their time.
void HoldPortAlone(NativeSocket listening) {
  int on = 1;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

Accepted AcceptOne(NativeSocket listening, NativeSocket& taken) {
#ifdef SOCK_CLOEXEC
  taken = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#else
  taken = ::accept(listening, nullptr, nullptr);
  if (taken >= 0) KeepFromPrograms(taken);
#endif
  if (taken >= 0) return Accepted::Taken;
  if (errno == EINTR || errno == ECONNABORTED) return Accepted::Again;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted::None;
  return Accepted::Exhausted;
}

void CloseSocket(NativeSocket socket) { ::close(socket); }

// No signal reaches the server's thread: they are the main thread's.
std::thread StartServerThread(std::function<void()> body) {
  SignalsBlocked blocked;
  return std::thread(std::move(body));
}

}  // namespace zh
