#pragma once
// Percent-encoding as URLs use it: the byte sets that each URL component
// escapes, and decoding of "%XX" escapes. Bytes of UTF-8 text are escaped one
// by one, which is the same as escaping each code point's UTF-8 encoding.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/ascii.h"

namespace tavrin::url {

// A set of bytes that must be escaped. Every set escapes the C0 controls and
// every byte from 0x7F up.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }

  static constexpr EncodeSet c0_control() {
    EncodeSet set;
    for (unsigned b = 0; b < 0x20; ++b) set.add(static_cast<unsigned char>(b));
    for (unsigned b = 0x7F; b < 0x100; ++b) set.add(static_cast<unsigned char>(b));
    return set;
  }
  constexpr EncodeSet with(std::string_view bytes) const {
    EncodeSet set = *this;
    for (char c : bytes) set.add(static_cast<unsigned char>(c));
    return set;
  }

 private:
  constexpr void add(unsigned char byte) { bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

// Appends `byte`, escaped as "%XX" (upper-case hex) when the set holds it.
inline void append_encoded(std::string& out, unsigned char byte, const EncodeSet& set) {
  if (!set.contains(byte)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

inline void append_encoded(std::string& out, std::string_view bytes, const EncodeSet& set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

// Replaces each "%" followed by two hex digits with the byte they name; any
// other "%" stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace tavrin::url
