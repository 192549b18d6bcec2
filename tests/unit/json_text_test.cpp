#include <gtest/gtest.h>

#include "platform/core/json.h"

namespace tavrin {
namespace {

// The quoted form agrees with the JSON library's for every ASCII character,
// alone and inside runs of plain text.
TEST(JsonText, QuotingAgreesWithTheJsonLibrary) {
  for (int c = 0; c < 128; ++c) {
    const std::string one(1, static_cast<char>(c));
    for (const std::string& text : {one, "ab" + one, one + "cd", "ab" + one + "cd" + one + one + "ef"}) {
      std::string quoted;
      append_json_string(quoted, text);
      EXPECT_EQ(quoted, Json(text).dump()) << c;
    }
  }
  std::string empty;
  append_json_string(empty, "");
  EXPECT_EQ(empty, "\"\"");
  std::string plain;
  append_json_string(plain, "naïve ☃");
  EXPECT_EQ(plain, "\"naïve ☃\"");
}

}  // namespace
}  // namespace tavrin
