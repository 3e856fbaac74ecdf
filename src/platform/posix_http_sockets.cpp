// The HTTP server's sockets on POSIX: close-on-exec from the accept on,
// a thread born with every signal blocked, and on Linux a large body sent
// from a file of memory by the system.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/http_sockets.h"
#include "platform/posix_signals_blocked.h"
#include "platform/posix_system.h"

#if ZH_LINUX
#include <sys/mman.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#endif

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

#if ZH_LINUX

namespace {

// What a failed call says of the socket.
Sent Unsent() { return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::Blocked : Sent::Failed; }

// As much as a pipe may hold without privilege, by default.
constexpr int kPipeSize = 1 << 20;
constexpr std::size_t kHugePage = 2 << 20;

}  // namespace

// A body of a megabyte or more takes whole huge pages where the system
// gives them: the system then lends it to the pipe by the huge page, not
// by the small one, which is most of what lending costs.
BodyPages::BodyPages(std::string_view text) : size_(text.size()) {
  if (size_ == 0) return;
  const std::size_t huge = size_ >= kHugePage / 2 ? kHugePage : 0;
  const std::size_t length = huge ? (size_ + huge - 1) / huge * huge : size_;
  void* mapped = ::mmap(nullptr, length + huge, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  char* at = static_cast<char*>(mapped);
  if (huge) {
    // Aligned on a huge page, the rest given back.
    char* aligned = at + (huge - reinterpret_cast<std::uintptr_t>(at) % huge) % huge;
    if (aligned > at) ::munmap(at, static_cast<std::size_t>(aligned - at));
    ::munmap(aligned + length, static_cast<std::size_t>(at + huge - aligned));
    at = aligned;
    ::madvise(at, length, MADV_HUGEPAGE);
  }
  std::memcpy(at, text.data(), size_);
  ::mprotect(at, length, PROT_READ);
  pages_ = at;
  length_ = length;
}

BodyPages::~BodyPages() {
  if (pages_ != nullptr) ::munmap(const_cast<char*>(pages_), length_);
}

// The head is held back (MSG_MORE) to leave in the body's first packets.
// The pages are lent to the pipe, not copied, and passed on from it to the
// socket; without a pipe (no descriptor left) they are sent as memory.
Sent BodyPages::SendAfter(NativeSocket socket, std::string_view head,
                          PagesSending& sending) const {
  std::size_t& sent = sending.sent_;
  while (sent < head.size()) {
    const ssize_t n =
        ::send(socket, head.data() + sent, head.size() - sent, MSG_NOSIGNAL | MSG_MORE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unsent();
    sent += static_cast<std::size_t>(n);
  }
  int* pipe = sending.pipe_;
  if (pipe[0] < 0 && sent == head.size() && ::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    ::fcntl(pipe[1], F_SETPIPE_SZ, kPipeSize);
  }
  const std::size_t end = head.size() + size_;
  while (sent < end) {
    const std::size_t taken = sent - head.size();
    if (pipe[0] < 0) {
      const ssize_t n = ::send(socket, pages_ + taken, size_ - taken, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Unsent();
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (taken == sending.queued_) {
      iovec lent{const_cast<char*>(pages_) + taken, size_ - taken};
      const ssize_t n = ::vmsplice(pipe[1], &lent, 1, SPLICE_F_NONBLOCK);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Sent::Failed;
      sending.queued_ += static_cast<std::size_t>(n);
    }
    const unsigned more = sending.queued_ < size_ ? SPLICE_F_MORE : 0;
    const ssize_t n = ::splice(pipe[0], nullptr, socket, nullptr, sending.queued_ - taken,
                               SPLICE_F_NONBLOCK | more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unsent();
    if (n == 0) return Sent::Failed;
    sent += static_cast<std::size_t>(n);
  }
  return Sent::All;
}

PagesSending::~PagesSending() {
  for (int end : pipe_) {
    if (end >= 0) ::close(end);
  }
}

#else

// The portable path sends every body from memory.
BodyPages::BodyPages(std::string_view text) : size_(text.size()) {}
BodyPages::~BodyPages() = default;
PagesSending::~PagesSending() = default;

Sent BodyPages::SendAfter(NativeSocket, std::string_view, PagesSending&) const {
  return Sent::Failed;
}

#endif

// No signal reaches the server's thread: they are the main thread's.
std::thread StartServerThread(std::function<void()> body) {
  SignalsBlocked blocked;
  return std::thread(std::move(body));
}

}  // namespace zh
