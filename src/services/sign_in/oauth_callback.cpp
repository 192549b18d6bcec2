/*
 * Serves the desktop command that starts browser sign-in, along with the helpers the listener
 * thread uses to judge and answer what the browser sends. The command normalises the provider,
 * turns provider, flow and token into a callback path or a refusal, and opens a loopback socket.
 * It hands that socket to a thread running oauth_callback_server, then returns the redirect URI
 * built from the socket's port and the path. The request line is gathered by RequestLineReader and
 * parsed by read_oauth_callback_request. Its query values become the event payload through
 * oauth_callback_payload_json, and the browser's HTML page comes from oauth_callback_response.
 */
#include "services/sign_in/oauth_callback.h"

#include <string_view>

#include "platform/core/json.h"
#include "platform/core/thread_pool.h"
#include "platform/core/utf8.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"
#include "services/commands/commands.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

constexpr int kListenBacklog = 128;

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  for (auto option : options) {
    if (value == option) return true;
  }
  return false;
}

// Exactly 43 characters: 32 random bytes are 256 bits, and 256 / 6 rounds up to 43 unpadded
// base64url characters.
bool is_valid_callback_token(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    if (!is_callback_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits valid UTF-8 at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  // `here` is where the current code point starts, and word_start is npos between words. So "GET
  // /x HTTP/1.1\r\n" yields "GET", "/x" and "HTTP/1.1", and the trailing CR LF ends the last word.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = utf8::decode(text, pos);
    if (utf8::is_white_space(c)) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// Title and message go into the page as given; the only callers pass the fixed texts in
// oauth_callback_response.
std::string html_page(std::string_view title, std::string_view message) {
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>";
  page += title;
  page += "</title>\n<style>\n";
  page +=
      ":root{color-scheme:dark}\n"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#111;color:#f4f1eb;"
      "font:15px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif}\n"
      ".card{max-width:28rem;margin:1.5rem;padding:1.25rem 1.5rem;border:1px solid rgba(255,255,255,.12);"
      "border-radius:18px;background:rgba(255,255,255,.04)}\n"
      "h1{font-size:1rem;margin:0 0 .5rem}\n"
      "p{margin:0;color:rgba(244,241,235,.76)}\n";
  page += "</style>\n</head>\n<body>\n<div class=\"card\"><h1>";
  page += title;
  page += "</h1><p>";
  page += message;
  page += "</p></div>\n</body>\n</html>\n";
  return page;
}

// The provider is normalised before the path check, so " GitHub " is matched as "github". A
// refused path fails the command before any socket is opened.
Answer start_desktop_oauth_callback(CommandCall& call) {
  auto provider_arg = TAVRIN_TRY(call.args.text("provider"));
  auto flow = TAVRIN_TRY(call.args.optional_text("flow"));
  auto token = TAVRIN_TRY(call.args.optional_text("callbackToken"));
  std::string provider = normalize_oauth_provider(provider_arg);
  std::string path = TAVRIN_TRY(oauth_callback_path(provider, flow, token));

  auto listener = TAVRIN_TRY(net::listen_on_loopback(kListenBacklog));
  // The port is read here because the socket is moved into the thread below.
  const auto port = listener.port;
  auto* app = &call.app;
  // The thread body must be copyable, the socket is not: it travels in a
  // shared holder and is moved out once the thread runs.
  spawn_thread([socket = std::make_shared<net::Socket>(std::move(listener.socket)), provider, path, app]() mutable {
    oauth_callback_server(std::move(*socket), std::move(provider), std::move(path), *app);
  });
  diagnostics::append_native_log_str(call.app, "info", "auth", "Started desktop OAuth loopback callback listener");
  Json answer;
  answer["redirectUri"] = "http://127.0.0.1:" + std::to_string(port) + path;
  return answer_json(answer);
}

}  // namespace

std::string normalize_oauth_provider(std::string_view provider) {
  // Invalid UTF-8 is replaced lossily before trimming; only A to Z are lowered, so other letters
  // keep their case.
  const std::string text = utf8::lossy(provider);
  std::string normalized(utf8::trim_white_space(text));
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return normalized;
}

Result<std::string> oauth_callback_path(std::string_view provider, const std::optional<std::string>& flow,
                                        const std::optional<std::string>& callback_token) {
  // Without a flow this is account sign-in: one of four providers, and a token is refused rather
  // than ignored.
  if (!flow) {
    if (one_of(provider, {"apple", "github", "google", "microsoft"}) && !callback_token) {
      return "/auth/oauth/" + std::string(provider) + "/callback";
    }
    return make_error("Desktop account OAuth provider is not supported.");
  }
  std::string_view base;
  // A provider only counts with its flow: google is accepted for calendar but refused for
  // integration, where the name must be google_calendar.
  if (*flow == "integration" && one_of(provider, {"github", "google_calendar", "microsoft_calendar"})) {
    base = "/integrations/oauth";
  } else if (*flow == "calendar" && one_of(provider, {"google", "microsoft"})) {
    base = "/integrations/calendar";
  } else {
    return make_error("Desktop OAuth provider is not supported for this flow.");
  }
  if (!callback_token || !is_valid_callback_token(*callback_token)) {
    return make_error("Desktop OAuth callback token is invalid.");
  }
  return std::string(base) + "/" + std::string(provider) + "/" + *callback_token + "/callback";
}

// Absent values are sent as JSON null, so every key is always present in the payload.
std::string oauth_callback_payload_json(const DesktopOAuthCallback& callback) {
  auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json payload;
  payload["provider"] = callback.provider;
  payload["state"] = text_or_null(callback.state);
  payload["code"] = text_or_null(callback.code);
  payload["error"] = text_or_null(callback.error);
  payload["errorDescription"] = text_or_null(callback.error_description);
  return to_json_text(payload);
}

RequestLineReader::Status RequestLineReader::feed(std::string_view bytes) {
  // Once a line is complete, later bytes are ignored and the line stays as it was.
  if (done_) return Status::complete;
  // Input is cut to the remaining room, so the line never exceeds kLimit. Bytes after the first
  // line feed are dropped.
  bytes = bytes.substr(0, room());
  const auto feed_at = bytes.find('\n');
  if (feed_at != std::string_view::npos) {
    line_.append(bytes.substr(0, feed_at + 1));
    done_ = true;
    return Status::complete;
  }
  line_.append(bytes);
  // Reaching exactly kLimit bytes without a line feed gives too_long, for example one 8,192-byte
  // chunk.
  return line_.size() >= kLimit ? Status::too_long : Status::need_more;
}

std::optional<DesktopOAuthCallback> read_oauth_callback_request(std::string_view request_line,
                                                                 std::string_view expected_path,
                                                                 std::string_view provider) {
  if (!utf8::is_valid(request_line)) return std::nullopt;
  const auto words = split_white_space(request_line);
  // Only the method must be exactly GET; any further words are ignored.
  if (words.size() < 3 || words[0] != "GET" || !words[2].starts_with("HTTP/")) return std::nullopt;

  // The request target is only a path, so the loopback origin is prefixed to parse it as a URL.
  auto url = url::parse("http://127.0.0.1" + std::string(words[1]));
  if (!url.ok() || url->opaque_path || url->path != expected_path) return std::nullopt;

  DesktopOAuthCallback callback;
  callback.provider = std::string(provider);
  if (url->query) {
    // Unknown keys are ignored and a repeated key keeps its last value. A request with no query
    // still counts as a callback, with every value null.
    for (auto& [key, value] : url::parse_form_urlencoded(*url->query)) {
      if (key == "code") {
        callback.code = std::move(value);
      } else if (key == "state") {
        callback.state = std::move(value);
      } else if (key == "error") {
        callback.error = std::move(value);
      } else if (key == "error_description") {
        callback.error_description = std::move(value);
      }
    }
  }
  return callback;
}

std::string oauth_callback_response(bool valid) {
  const std::string body =
      valid ? html_page("Tavrin sign-in complete", "You can close this browser window and continue in Tavrin.")
            : html_page("Tavrin sign-in needs attention",
                        "Tavrin could not read this sign-in callback. Return to the app and try again.");
  std::string response;
  response.reserve(body.size() + 160);
  // Both pages are sent with status 200; Content-Length counts the body's bytes.
  response += "HTTP/1.1 200 OK\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "Connection: close\r\n";
  response += "\r\n";
  response += body;
  return response;
}

void add_oauth_commands(std::vector<CommandRow>& rows) {
  // The command runs on the UI thread, while the listener runs on the thread the command spawns.
  rows.push_back({"tauri_start_desktop_oauth_callback", RunsOn::ui, start_desktop_oauth_callback});
}

}  // namespace tavrin::services
