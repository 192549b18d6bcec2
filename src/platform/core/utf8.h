#pragma once
// UTF-8 helpers shared by every module that counts, cleans or converts text.
// "Character" here always means a Unicode scalar value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos` and advances it. Invalid or truncated
// sequences yield U+FFFD and advance by the length of the maximal invalid
// subpart, the same rule browsers use for lossy decoding.
char32_t decode(std::string_view text, std::size_t& pos);
void append(std::string& out, char32_t c);

bool is_valid(std::string_view text);
// Invalid sequences become U+FFFD; valid text is returned unchanged.
std::string lossy(std::string_view bytes);
std::size_t count_scalars(std::string_view valid_text);
// The first `n` scalar values of valid text.
std::string_view take_scalars(std::string_view valid_text, std::size_t n);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// General category Cc.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// White_Space trimmed from both ends of valid text.
std::string_view trim_white_space(std::string_view valid_text);

}  // namespace tavrin::utf8
