#pragma once
// The general JSON reader's verdict on a byte array, which the fast decoder
// must match: an array of integers from 0 to 255, or none. Written apart from
// the decoder, for the tests and the fuzz targets that hold the two side by
// side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace tavrin::testing {

inline std::optional<std::vector<std::uint8_t>> reference_bytes(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const auto& v : value) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return out;
}

inline std::optional<std::vector<std::uint8_t>> reference_bytes(const std::string& text) {
  return reference_bytes(Json::parse(text, nullptr, false));
}

}  // namespace tavrin::testing
