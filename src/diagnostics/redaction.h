#pragma once
// The text filters that keep secrets and noise out of the diagnostics log.
// Pure functions on UTF-8 text; "character" means a Unicode scalar value.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::diagnostics {

// Splits at runs of White_Space, passes each token through `redact_token` and
// joins the results with single spaces. Bytes that are not UTF-8 become
// U+FFFD first, so the result is always valid UTF-8, and redacting it again
// changes nothing.
std::string redact_text(std::string_view text);

// One token (no white space): "[redacted]" for a secret parameter, the text
// before the query plus "?[redacted]" for an http(s) URL with a query,
// "[jwt-redacted]" for something shaped like a JSON Web Token, else unchanged.
std::string redact_token(std::string_view token);

// The part of `token` before `query_pos` (the position of its first "?").
std::string_view token_before_query(std::string_view token, std::size_t query_pos);

// ASCII letters and digits, "-", "_" and ".".
bool is_jwt_char(char32_t c);

// Control characters become spaces, runs of white space one space, and a text
// longer than `max_chars` is cut to `max_chars` - 3 characters plus "...".
std::string sanitize_log_text(std::string_view text, std::size_t max_chars);

}  // namespace tavrin::diagnostics
