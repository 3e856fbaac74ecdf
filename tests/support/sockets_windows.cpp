/*
 * Opens, drives and probes IPv4 TCP sockets through Winsock for the tests. The socket and host
 * name calls that may come first start Winsock themselves; those that take a Socket rely on
 * ConnectTo having done so. winsock2.h must precede windows.h, which could otherwise bring in the
 * clashing declarations of the older winsock.h.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include "support/sockets.h"

namespace zh::test {

namespace {

// Winsock is started once, for the whole test program.
void StartWinsock() {
  // A local static is initialised on the first call alone, even when threads race to it, so
  // callers need not track whether Winsock is up.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

sockaddr_in Loopback(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

SOCKET Native(Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

Socket ConnectTo(const std::string& where) {
  StartWinsock();
  const std::size_t colon = where.rfind(':');
  sockaddr_in address = Loopback(where.substr(0, colon), std::stoi(where.substr(colon + 1)));
  // RunTool starts the tool with handle inheritance on; an inheritable socket could pass to it and
  // keep the connection open after CloseSocket.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

void CloseSocket(Socket socket) { ::closesocket(Native(socket)); }

void ShrinkReceiveBuffer(Socket socket) {
  int size = 4096;
  ::setsockopt(Native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
               sizeof size);
}

bool SendBytes(Socket socket, const std::string& bytes) {
  return socket != kNoSocket &&
         ::send(Native(socket), bytes.data(), static_cast<int>(bytes.size()), 0) ==
             static_cast<int>(bytes.size());
}

Received Receive(Socket socket, std::string& into, int wait_ms) {
  WSAPOLLFD p{Native(socket), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, wait_ms) <= 0) return Received::Nothing;
  char buffer[4096];
  // Winsock has no MSG_DONTWAIT; the WSAPoll above is what keeps this recv from waiting when
  // nothing has come.
  int n = ::recv(Native(socket), buffer, sizeof buffer, 0);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return Received::Data;
  }
  // A count of 0 is the server's orderly close and gives Ended, as a reset does.
  return n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK ? Received::Nothing : Received::Ended;
}

bool CanListenOn(int port) {
  StartWinsock();
  sockaddr_in address = Loopback("127.0.0.1", port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Alone on the port, as a socket without SO_REUSEADDR is on Linux.
  BOOL alone = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&alone),
               sizeof alone);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(s, 1) == 0;
  ::closesocket(s);
  return bound;
}

std::string HostName() {
  StartWinsock();
  char own[256] = {};
  ::gethostname(own, sizeof own - 1);
  return own;
}

long ResidentKiB() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  // WorkingSetSize is in bytes: 10,485,760 becomes 10,240 KiB.
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

}  // namespace zh::test
