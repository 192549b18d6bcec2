/*
 * Non-blocking loopback TCP on Linux: a listener on a port the kernel picks, then accept, receive
 * and send calls that report an outcome instead of waiting, and a poll that marks which sockets
 * are ready. A caller polls with wait_until_ready, then accepts or transfers until told that
 * nothing is waiting. Accept, receive and send retry by themselves after a signal interrupts them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "platform/net/net.h"

namespace tavrin::net {

namespace {

Result<void> set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::os(errno);
  // The flags are read first so that the other status flags survive; the second fcntl is skipped
  // when O_NONBLOCK is already on.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Error::os(errno);
  return {};
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Result<LoopbackListener> listen_on_loopback(int backlog) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Error::os(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname below reads back.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return Error::os(errno);
  if (::listen(socket.get(), backlog) < 0) return Error::os(errno);
  TAVRIN_TRY_VOID(set_non_blocking(socket.get()));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) return Error::os(errno);
  return LoopbackListener{std::move(socket), ntohs(bound.sin_port)};
}

Accepted accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Accepted{AcceptOutcome::accepted, Socket(fd)};
    if (errno == EINTR) continue;
    if (would_block(errno)) return Accepted{AcceptOutcome::none_waiting, {}};
    return Accepted{AcceptOutcome::failed, {}};
  }
}

Transferred receive_some(const Socket& connection, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
    if (n > 0) return {TransferOutcome::moved, static_cast<std::size_t>(n)};
    // A return of 0 means the peer shut its sending side; an empty buffer also gives 0 and so
    // reads as ended.
    if (n == 0) return {TransferOutcome::ended, 0};
    if (errno == EINTR) continue;
    return {would_block(errno) ? TransferOutcome::would_block : TransferOutcome::failed, 0};
  }
}

Transferred send_some(const Socket& connection, std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, whose
    // default action ends the process.
    const ssize_t n = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return {TransferOutcome::moved, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    return {would_block(errno) ? TransferOutcome::would_block : TransferOutcome::failed, 0};
  }
}

// Closes only the sending half: the peer's recv then returns 0 while this side can still receive.
void shutdown_sending(const Socket& connection) { ::shutdown(connection.get(), SHUT_WR); }

Result<void> wait_until_ready(std::span<Readiness> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(sockets.size());
  for (const auto& socket : sockets) {
    const short events = static_cast<short>((socket.want_read ? POLLIN : 0) | (socket.want_write ? POLLOUT : 0));
    polled.push_back(pollfd{socket.socket->get(), events, 0});
  }
  // A negative timeout would make poll wait forever, so it becomes 0 and returns at once; one past
  // the int range becomes the int maximum.
  const auto wait_ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, std::numeric_limits<int>::max());
  const int n = ::poll(polled.data(), polled.size(), static_cast<int>(wait_ms));
  if (n < 0) {
    // A signal ends the wait without an error and leaves every ready flag as the caller gave it.
    if (errno == EINTR) return {};
    return Error::os(errno);
  }
  // POLLERR and POLLHUP also set revents, so a failed or hung-up socket counts as ready.
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = polled[i].revents != 0;
  return {};
}

}  // namespace tavrin::net
