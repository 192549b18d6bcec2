#pragma once
// A validating scanner for JSON text (RFC 8259): it finds where values end
// without building a document. Under its default rules it refuses exactly
// what the JSON library's parser refuses, so that no request is read
// differently by the two; readers of hand-edited files add their own limits
// and learn where and why a text is refused.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::json_wire {

// Why a scan stopped.
enum class JsonFault {
  none,
  eof_value,                  // the text ends where a value should start
  expected_value,             // no value starts here
  invalid_number,
  number_out_of_range,        // a number that overflows a double
  eof_string,
  control_character,          // U+0000 to U+001F inside a string
  invalid_escape,
  lone_leading_surrogate,
  lone_trailing_surrogate,
  invalid_utf8,
  eof_object,
  eof_list,
  key_must_be_string,
  expected_colon,
  expected_comma_or_brace,    // after an object's member
  expected_comma_or_bracket,  // after a list's element
  trailing_comma,
  too_deep,
};

// The end of what was scanned, or the fault and the position it was found at.
struct JsonScan {
  std::size_t pos = 0;
  JsonFault fault = JsonFault::none;

  bool ok() const { return fault == JsonFault::none; }
};

struct JsonScanRules {
  // Containers that may nest inside one another, the scanned one included.
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();
  // Refuse numbers that overflow a double, as the JSON library does.
  bool finite_numbers = true;
};

// The position after the white space at `pos`.
std::size_t skip_json_ws(std::string_view text, std::size_t pos);

// Checks the string literal that opens at `pos` (its quote): escapes, UTF-8
// and surrogate pairs. Answers the position after its closing quote.
JsonScan scan_json_string(std::string_view text, std::size_t pos);
std::optional<std::size_t> skip_json_string(std::string_view text, std::size_t pos);

// Checks one JSON value starting at `pos` (after white space) and answers its
// end.
JsonScan scan_json_value(std::string_view text, std::size_t pos, const JsonScanRules& rules = {});
std::optional<std::size_t> skip_json_value(std::string_view text, std::size_t pos);

// The text of a string literal that scan_json_string accepted, its escapes
// decoded.
std::string decode_json_string(std::string_view literal);

}  // namespace tavrin::json_wire
