#ifndef TESTS_SUPPORT_SOCKETS_H_
#define TESTS_SUPPORT_SOCKETS_H_

// A test client's TCP socket on either system (sockets_posix.cpp,
// sockets_windows.cpp), for the tests of the server that run on both.

#include <cstdint>
#include <string>

namespace zh::test {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Connected to "ADDRESS:PORT" (IPv4); kNoSocket when it cannot connect.
Socket ConnectTo(const std::string& where);
void CloseSocket(Socket socket);
// Before the request: the window the server may fill stays small.
void ShrinkReceiveBuffer(Socket socket);
// All of bytes sent; false when the connection took fewer.
bool SendBytes(Socket socket, const std::string& bytes);

enum class Received { Data, Nothing, Ended };
// Waits up to wait_ms (0: not at all) for bytes, and appends what came.
// Ended when the server closed or reset the connection.
Received Receive(Socket socket, std::string& into, int wait_ms);

// Whether this process can listen on the loopback port: no socket of any
// process listens there.
bool CanListenOn(int port);

// The machine's name as the server sees it, and this process's resident
// memory in KiB (-1 when it cannot be told).
std::string HostName();
long ResidentKiB();

}  // namespace zh::test

#endif  // TESTS_SUPPORT_SOCKETS_H_
