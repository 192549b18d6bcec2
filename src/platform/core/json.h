#pragma once
// The JSON library of the program. Ordered objects keep keys in the order they
// were inserted, which is the order every answer and file of ours specifies.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 becomes U+FFFD instead of throwing.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// Two-space indented JSON text, the form of the files the program writes.
inline std::string to_pretty_json_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}
// Appends the JSON string literal of valid UTF-8 text: quotes, backslash and
// control characters escaped, everything else (non-ASCII included) as it is.
// For hot paths that must not build a JSON document.
void append_json_string(std::string& out, std::string_view valid_utf8);

// A JSON string literal for a text.
inline std::string json_quote(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace tavrin
