/*
 * Text filters for log entries. redact_text splits text into tokens at white space, passes each
 * token through redact_token and joins the results with single spaces. sanitize_log_text uses the
 * same tokenizer to collapse white space and then caps the length in scalars. redact_token tries
 * its rules in order: secret prefixes, then URLs with a query, then JWT shapes; the first match
 * decides.
 */
#include "diagnostics/redaction.h"

#include <algorithm>
#include <array>

#include "platform/core/ascii.h"
#include "platform/core/utf8.h"

namespace tavrin::diagnostics {
namespace {

// Compared with the start of a token whose ASCII letters are lower-cased.
constexpr std::array<std::string_view, 36> kSecretPrefixes = {
    "authorization:",   "authorization=",   "code=",           "state=",
    "desktopverifier=", "desktop_verifier=", "desktop-verifier=", "verifier=",
    "token=",           "refreshtoken=",    "refresh_token=",  "refresh-token=",
    "accesstoken=",     "access_token=",    "access-token=",   "idtoken=",
    "id_token=",        "id-token=",        "providertoken=",  "provider_token=",
    "provider-token=",  "sessionsecret=",   "session_secret=", "session-secret=",
    "tavrinsession=",   "tavrin_session=",  "tavrin-session=", "password=",
    "secret=",          "sse_ticket=",      "sse-ticket=",     "apikey=",
    "api_key=",         "api-key=",         "signature=",      "x-amz-",
};

// The shortest token a JSON Web Token can be here, in bytes.
constexpr std::size_t kJwtMinBytes = 80;

// Only the text side is lower-cased, so the prefix must be written in lower case, as every entry
// of kSecretPrefixes is.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

// Calls `token` for every maximal run of non-white-space in valid UTF-8.
template <typename F>
void for_each_token(std::string_view text, F&& token) {
  // start is npos between tokens; here keeps the offset from before decode advances pos, so a
  // token ends at the first byte of the white space after it.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    const bool space = utf8::is_white_space(utf8::decode(text, pos));
    if (space && start != std::string_view::npos) {
      token(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) token(text.substr(start));
}

template <typename F>
std::string join_tokens(std::string_view text, F&& transform) {
  std::string out;
  out.reserve(text.size());
  for_each_token(text, [&](std::string_view token) {
    // A space goes only before each token after the first, so leading, trailing and repeated white
    // space all vanish.
    if (!out.empty()) out.push_back(' ');
    transform(out, token);
  });
  return out;
}

}  // namespace

std::string_view token_before_query(std::string_view token, std::size_t query_pos) {
  return token.substr(0, query_pos);
}

bool is_jwt_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::string redact_token(std::string_view token) {
  for (const std::string_view prefix : kSecretPrefixes) {
    if (starts_with_ascii_ci(token, prefix)) return "[redacted]";
  }
  if (starts_with_ascii_ci(token, "http://") || starts_with_ascii_ci(token, "https://")) {
    if (const std::size_t query = token.find('?'); query != std::string_view::npos) {
      std::string out(token_before_query(token, query));
      out += "?[redacted]";
      return out;
    }
  }
  // Every byte of a token that passes is ASCII, so bytes and characters agree.
  if (token.size() >= kJwtMinBytes && std::count(token.begin(), token.end(), '.') == 2 &&
      std::all_of(token.begin(), token.end(),
                  [](char c) { return is_jwt_char(static_cast<unsigned char>(c)); })) {
    // Reached only for a token of at least 80 bytes with exactly two dots and nothing but JWT
    // characters.
    return "[jwt-redacted]";
  }
  return std::string(token);
}

std::string redact_text(std::string_view text) {
  const auto redact_into = [](std::string& out, std::string_view token) {
    out += redact_token(token);
  };
  // Bad bytes become U+FFFD first, so the tokenizer only decodes valid UTF-8.
  if (utf8::is_valid(text)) return join_tokens(text, redact_into);
  return join_tokens(utf8::lossy(text), redact_into);
}

std::string sanitize_log_text(std::string_view text, std::size_t max_chars) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode(text, pos);
    utf8::append(spaced, utf8::is_control(c) ? U' ' : c);
  }
  std::string joined =
      join_tokens(spaced, [](std::string& out, std::string_view token) { out += token; });
  if (utf8::count_scalars(joined) <= max_chars) return joined;
  // For max_chars 240, a 300-character text gives its first 237 characters plus "...". Below 3,
  // only "..." remains.
  std::string cut(utf8::take_scalars(joined, max_chars >= 3 ? max_chars - 3 : 0));
  cut += "...";
  return cut;
}

}  // namespace tavrin::diagnostics
