// The listener thread of browser sign-in. It polls a non-blocking socket so
// that its life can be checked between connections, and serves one
// connection at a time with a bounded wait per receive.

#include <array>
#include <thread>

#include "services/oauth_callback.h"

namespace tavrin::services {
namespace {

// The request line, or none when the connection failed or sent too much
// without a line feed.
std::optional<std::string> receive_request_line(const net::Socket& connection) {
  RequestLineReader reader;
  std::array<char, RequestLineReader::kLimit> buffer;
  for (;;) {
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
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started <= timing.life) {
    auto accepted = net::accept_connection(listener);
    if (accepted.outcome == net::AcceptOutcome::none_waiting) {
      std::this_thread::sleep_for(timing.poll);
      continue;
    }
    if (accepted.outcome == net::AcceptOutcome::failed) break;

    const net::Socket& connection = accepted.connection;
    std::optional<DesktopOAuthCallback> callback;
    if (net::make_blocking_with_receive_timeout(connection, timing.receive_timeout).ok()) {
      if (auto line = receive_request_line(connection)) {
        callback = read_oauth_callback_request(*line, expected_path, provider);
      }
    }
    (void)net::send_all(connection, oauth_callback_response(callback.has_value()));
    if (!callback) continue;

    (void)app.reveal_main_window();
    app.emit_all(kOAuthCallbackEvent, oauth_callback_payload_json(*callback));
    break;
  }
}

}  // namespace tavrin::services
