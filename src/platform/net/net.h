#pragma once
// TCP sockets on the loopback interface, as the sign-in listener needs them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace tavrin::net {

// Owns one socket descriptor; closed on destruction.
using Socket = UniqueFd;

struct LoopbackListener {
  Socket socket;
  std::uint16_t port = 0;
};

// Binds a TCP listener to 127.0.0.1 at a port the system picks, listens with
// `backlog` and makes the socket non-blocking. Fails with the system's error.
Result<LoopbackListener> listen_on_loopback(int backlog);

enum class AcceptOutcome { accepted, none_waiting, failed };
struct Accepted {
  AcceptOutcome outcome = AcceptOutcome::failed;
  Socket connection;
};
// One accept on a non-blocking listener; never waits.
Accepted accept_connection(const Socket& listener);

// Blocking mode with a receive time-out, for serving one accepted connection.
Result<void> make_blocking_with_receive_timeout(const Socket& connection, std::chrono::milliseconds timeout);

// Sets the time-out of each later receive; a zero or negative time-out waits
// one millisecond, since zero would mean waiting for ever.
Result<void> set_receive_timeout(const Socket& connection, std::chrono::milliseconds timeout);

// One receive into `buffer`, retried when a signal interrupts it. Answers the
// number of bytes, 0 at the end of the stream; the time-out is a failure.
Result<std::size_t> receive_some(const Socket& connection, std::span<char> buffer);

// Writes all of `bytes`; a peer that went away is a failure, not a signal.
Result<void> send_all(const Socket& connection, std::string_view bytes);

// Ends the sending side: the peer reads the end of the stream after what was
// sent.
void shutdown_sending(const Socket& connection);

// Reads and throws away what the peer still sends, until it closes its side, a
// receive fails or `limit` has passed. Closing a socket with bytes unread
// resets the connection, and a peer that gets the reset may lose the answer
// it has not read yet.
void drain(const Socket& connection, std::chrono::milliseconds limit);

}  // namespace tavrin::net
