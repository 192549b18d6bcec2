#pragma once
// A validating scanner for JSON text (RFC 8259): it finds where values end
// without building a document, and refuses exactly what the JSON library's
// parser refuses, so that no request is read differently by the two.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrin::services {

// The position after the white space at `pos`.
std::size_t skip_json_ws(std::string_view text, std::size_t pos);

// Checks the string literal that opens at `pos` (its quote): escapes, UTF-8
// and surrogate pairs. Answers the position after its closing quote.
std::optional<std::size_t> skip_json_string(std::string_view text, std::size_t pos);

// Skips one JSON value starting at `pos` (after white space); answers the end
// position, or none when the text is not valid JSON there.
std::optional<std::size_t> skip_json_value(std::string_view text, std::size_t pos);

}  // namespace tavrin::services
