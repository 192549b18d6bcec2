/*
 * Encodes bytes in Z85 and builds the per-run invoke key from 16 system-random bytes.
 */
#include "shell/invoke_key.h"

#include "platform/core/system.h"

namespace tavrin::shell {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Trailing bytes beyond a multiple of four are ignored.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Digits fill from the back, so the word 85 becomes "00010"; five digits always suffice, since
    // 85^5 exceeds 2^32.
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string new_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  sys::fill_random(bytes);
  return z85_encode(bytes);
}

}  // namespace tavrin::shell
