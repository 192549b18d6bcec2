#pragma once
// Bytes as they cross the page's message channel: JSON arrays of numbers,
// converted without building a JSON document.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::json_wire {

// The compact form, "[1,2,3]".
std::string bytes_to_json_array(std::span<const std::uint8_t> bytes);
// Decodes "[1,2,3]" (white space allowed); fails on anything that is not an
// array of integers from 0 to 255.
std::optional<std::vector<std::uint8_t>> json_array_to_bytes(std::string_view text);

}  // namespace tavrin::json_wire
