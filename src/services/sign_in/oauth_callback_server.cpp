// The listener thread of browser sign-in. It polls a non-blocking socket so
// that its life can be checked between connections, and serves one
// connection at a time, with a bounded wait per receive and a bound on the
// whole connection.

#include <algorithm>
#include <array>
#include <thread>

#include "services/sign_in/oauth_callback.h"

namespace tavrin::services {
namespace {

using Clock = std::chrono::steady_clock;

// The request line, or none when the connection failed, sent too much without
// a line feed, or used up its time. Each receive waits at most
// `receive_timeout`, and none waits past `deadline`.
std::optional<std::string> receive_request_line(const net::Socket& connection, std::chrono::milliseconds receive_timeout,
                                                Clock::time_point deadline) {
  RequestLineReader reader;
  std::array<char, RequestLineReader::kLimit> buffer;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!net::set_receive_timeout(connection, std::min(receive_timeout, left)).ok()) return std::nullopt;
    auto received = net::receive_some(connection, std::span<char>(buffer.data(), reader.room()));
    if (!received.ok()) return std::nullopt;
    if (*received == 0) {
      reader.finish();
      return reader.line();
    }
    switch (reader.feed(std::string_view(buffer.data(), *received))) {
      case RequestLineReader::Status::complete:
        return reader.line();
      case RequestLineReader::Status::too_long:
        return std::nullopt;
      case RequestLineReader::Status::need_more:
        break;
    }
  }
}

}  // namespace

void oauth_callback_server(net::Socket listener, std::string provider, std::string expected_path,
                           desktop::AppHandle& app, OAuthListenerTiming timing) {
  const auto started = Clock::now();
  const auto life_ends = started + timing.life;
  while (Clock::now() - started <= timing.life) {
    auto accepted = net::accept_connection(listener);
    if (accepted.outcome == net::AcceptOutcome::none_waiting) {
      std::this_thread::sleep_for(timing.poll);
      continue;
    }
    if (accepted.outcome == net::AcceptOutcome::failed) break;

    // A client may trickle bytes so that no single receive times out; the
    // connection as a whole has its own bound, and none outlives the
    // listener.
    const net::Socket& connection = accepted.connection;
    const auto connection_ends = std::min(Clock::now() + timing.connection_limit, life_ends);
    std::optional<DesktopOAuthCallback> callback;
    if (net::make_blocking_with_receive_timeout(connection, timing.receive_timeout).ok()) {
      if (auto line = receive_request_line(connection, timing.receive_timeout, connection_ends)) {
        callback = read_oauth_callback_request(*line, expected_path, provider);
      }
    }
    (void)net::send_all(connection, oauth_callback_response(callback.has_value()));
    if (callback) {
      (void)app.reveal_main_window();
      app.emit_all(kOAuthCallbackEvent, oauth_callback_payload_json(*callback));
    }
    // What the client still sends stays unread; closing now would reset the
    // connection and could cut the page off before the browser shows it.
    net::shutdown_sending(connection);
    const auto drain_for = std::chrono::ceil<std::chrono::milliseconds>(
        std::min(Clock::now() + timing.drain, life_ends) - Clock::now());
    net::drain(connection, drain_for);
    if (callback) break;
  }
}

}  // namespace tavrin::services
