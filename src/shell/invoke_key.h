#pragma once
// The per-run invoke key that every request of a page must carry.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::shell {

// Z85: each big-endian 32-bit word becomes five characters, most significant
// digit first. The input length must be a multiple of four.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from the system random generator, in Z85: 20 characters.
std::string new_invoke_key();

}  // namespace tavrin::shell
