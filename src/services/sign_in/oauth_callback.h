#pragma once
// Browser sign-in: a one-shot HTTP listener on the loopback interface that
// receives the identity provider's redirect and hands its query values to the
// client as the event "tavrin-desktop-oauth-callback".

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/desktop/app.h"
#include "platform/net/net.h"
#include "services/commands/dispatcher.h"

namespace tavrin::services {

inline constexpr std::string_view kOAuthCallbackEvent = "tavrin-desktop-oauth-callback";

// The characters of unpadded base64url, which is what the client's 32 random
// bytes become.
constexpr bool is_callback_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// White space trimmed from both ends, ASCII letters lower-cased.
std::string normalize_oauth_provider(std::string_view provider);

// The callback path for a normalised provider, its flow and token, or the
// refusal the client sees.
Result<std::string> oauth_callback_path(std::string_view provider, const std::optional<std::string>& flow,
                                        const std::optional<std::string>& callback_token);

// The payload of the event.
struct DesktopOAuthCallback {
  std::string provider;
  std::optional<std::string> state;
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
std::string oauth_callback_payload_json(const DesktopOAuthCallback& callback);

// Collects the request line from what a connection sends, bounded to the
// receive buffer's 8,192 bytes.
class RequestLineReader {
 public:
  static constexpr std::size_t kLimit = 8192;
  enum class Status { need_more, complete, too_long };

  // Takes received bytes; complete once a line feed (kept in the line) has
  // arrived, too_long once the buffer is full without one.
  Status feed(std::string_view bytes);
  // The end of the stream: what arrived so far is the line.
  void finish() { done_ = true; }
  const std::string& line() const { return line_; }
  std::size_t room() const { return kLimit - line_.size(); }

 private:
  std::string line_;
  bool done_ = false;
};

// Judges one request line: a GET of the expected path answers the query's
// values; anything else answers none.
std::optional<DesktopOAuthCallback> read_oauth_callback_request(std::string_view request_line,
                                                                 std::string_view expected_path,
                                                                 std::string_view provider);

// The whole HTTP response: the completion page for a valid callback, the
// attention page otherwise.
std::string oauth_callback_response(bool valid);

struct OAuthListenerTiming {
  std::chrono::milliseconds life = std::chrono::seconds(600);
  // The longest wait for the next bytes of a request line.
  std::chrono::milliseconds receive_timeout = std::chrono::milliseconds(5000);
  // A request line must have arrived this long after its connection was
  // accepted, however its bytes arrive.
  std::chrono::milliseconds connection_limit = std::chrono::milliseconds(5000);
  // How long a client has to take its answer, and then how long the listener
  // reads and throws away what the client still sends before it closes the
  // connection.
  std::chrono::milliseconds drain = std::chrono::milliseconds(1000);
  // Connections served at once. With all of them taken, a new one pushes out
  // the connection that has waited longest for its request, unanswered; with
  // all of them answered (each gone within the drain), new ones wait in the
  // backlog.
  std::size_t max_connections = 64;
};

// The listener thread's body: serves connections side by side, each under
// its own bounds, until a valid callback arrives, its life is over or
// accepting fails; then closes the socket. After the callback nothing more is
// accepted, connections still waiting for their requests are closed
// unanswered and the listener ends once the answered ones are done. No
// connection is served past the end of its life. Writes no log entries.
void oauth_callback_server(net::Socket listener, std::string provider, std::string expected_path,
                           desktop::AppHandle& app, OAuthListenerTiming timing = {});

}  // namespace tavrin::services
