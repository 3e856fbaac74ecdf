/*
 * Gives the tests blocking IPv4 TCP client sockets, and reads a few facts about the machine and
 * this process. A descriptor from ConnectTo goes as a Socket to the send and receive calls and
 * ends in CloseSocket. Receive reads at most once per call, so a caller repeats it to gather a
 * long reply.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/sockets.h"

namespace zh::test {

namespace {

sockaddr_in Loopback(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

Socket ConnectTo(const std::string& where) {
  const std::size_t colon = where.rfind(':');
  sockaddr_in address = Loopback(where.substr(0, colon), std::stoi(where.substr(colon + 1)));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void CloseSocket(Socket socket) { ::close(static_cast<int>(socket)); }

void ShrinkReceiveBuffer(Socket socket) {
  int size = 4096;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool SendBytes(Socket socket, const std::string& bytes) {
  // MSG_NOSIGNAL turns a send on a closed connection into a failed call; without it SIGPIPE would
  // end the test program.
  return socket >= 0 && ::send(static_cast<int>(socket), bytes.data(), bytes.size(),
                               MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

Received Receive(Socket socket, std::string& into, int wait_ms) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return Received::Nothing;
  char buffer[4096];
  // Readiness can be gone again by now, so MSG_DONTWAIT keeps recv from waiting past wait_ms.
  ssize_t n = ::recv(static_cast<int>(socket), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return Received::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Received::Nothing;
  return Received::Ended;
}

bool CanListenOn(int port) {
  sockaddr_in address = Loopback("127.0.0.1", port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

std::string HostName() {
  char own[256] = {};
  ::gethostname(own, sizeof own - 1);
  return own;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For a line like "VmRSS:   5120 kB", the six-character label is cut off, then std::stol skips
    // the blanks and stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace zh::test
