#pragma once
// The general JSON reader's verdict on a byte array, which the fast decoder
// must match: an array of integers from 0 to 255, or none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace tavrin::testing {

inline std::optional<std::vector<std::uint8_t>> reference_bytes(const std::string& text) {
  auto value = Json::parse(text, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const auto& v : value) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace tavrin::testing
