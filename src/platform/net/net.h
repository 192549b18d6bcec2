#pragma once
// TCP sockets on the loopback interface, as the sign-in listener needs them:
// non-blocking throughout, so that one thread can serve many connections and
// bound each of them by its own deadlines.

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
// One accept on a non-blocking listener; never waits. The connection is
// non-blocking too.
Accepted accept_connection(const Socket& listener);

// What one receive or send on a non-blocking connection did. `ended` is the
// end of the stream (receives only); an interrupted call is retried.
enum class TransferOutcome { moved, would_block, ended, failed };
struct Transferred {
  TransferOutcome outcome = TransferOutcome::failed;
  std::size_t bytes = 0;
};
Transferred receive_some(const Socket& connection, std::span<char> buffer);
// A peer that went away is a failure, not a signal.
Transferred send_some(const Socket& connection, std::string_view bytes);

// Ends the sending side: the peer reads the end of the stream after what was
// sent.
void shutdown_sending(const Socket& connection);

// One socket of a wait: what the caller asks for, and what the wait found.
struct Readiness {
  const Socket* socket = nullptr;
  bool want_read = false;
  bool want_write = false;
  // Set by the wait: the asked operation would not block, or the socket
  // failed or its peer closed (the next call tells which).
  bool ready = false;
};
// Waits until one of `sockets` is ready or `timeout` has passed. A signal
// ends the wait early with none ready.
Result<void> wait_until_ready(std::span<Readiness> sockets, std::chrono::milliseconds timeout);

}  // namespace tavrin::net
