/*
 * Checks the Z85 encoder against fixed byte-to-text pairs, and checks that new_invoke_key gives
 * 20-character keys drawn only from the Z85 alphabet and differing between two calls.
 */
#include "shell/invoke_key.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tavrin::shell {
namespace {

TEST(Z85, EncodesWordsMostSignificantDigitFirst) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  } cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{}, ""},
  };
  // Each 4-byte group becomes 5 characters, so 8 bytes give 10 characters and an empty input gives
  // empty text.
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text);
}

TEST(InvokeKey, TwentyZ85CharactersFreshEachTime) {
  static constexpr std::string_view kAlphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  const auto a = new_invoke_key();
  const auto b = new_invoke_key();
  // Twenty characters at 5 per 4 bytes means the key carries 16 bytes.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of(kAlphabet), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavrin::shell
