#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/net.h"

namespace tavrin::net {

namespace {

Result<void> set_non_blocking(int fd, bool non_blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::os(errno);
  const int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return Error::os(errno);
  return {};
}

}  // namespace

Result<LoopbackListener> listen_on_loopback(int backlog) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Error::os(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return Error::os(errno);
  if (::listen(socket.get(), backlog) < 0) return Error::os(errno);
  TAVRIN_TRY_VOID(set_non_blocking(socket.get(), true));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) return Error::os(errno);
  return LoopbackListener{std::move(socket), ntohs(bound.sin_port)};
}

Accepted accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Accepted{AcceptOutcome::accepted, Socket(fd)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted{AcceptOutcome::none_waiting, {}};
    return Accepted{AcceptOutcome::failed, {}};
  }
}

Result<void> make_blocking_with_receive_timeout(const Socket& connection, std::chrono::milliseconds timeout) {
  TAVRIN_TRY_VOID(set_non_blocking(connection.get(), false));
  return set_receive_timeout(connection, timeout);
}

Result<void> set_receive_timeout(const Socket& connection, std::chrono::milliseconds timeout) {
  timeout = std::max(timeout, std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return Error::os(errno);
  return {};
}

Result<std::size_t> receive_some(const Socket& connection, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::os(errno);
  }
}

Result<void> send_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void shutdown_sending(const Socket& connection) { ::shutdown(connection.get(), SHUT_WR); }

void drain(const Socket& connection, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !set_receive_timeout(connection, left).ok()) return;
    auto received = receive_some(connection, std::span<char>(buffer, sizeof buffer));
    if (!received.ok() || *received == 0) return;
  }
}

}  // namespace tavrin::net
