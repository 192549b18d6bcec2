// Bytes as JSON arrays of numbers, both ways, against the general JSON
// reader's verdict.

#include <gtest/gtest.h>

#include <random>

#include "platform/json_wire/byte_array.h"
#include "support/reference_bytes.h"

namespace tavrin::json_wire {
namespace {

using testing::reference_bytes;

TEST(ByteArrays, RoundTripEveryByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const auto text = bytes_to_json_array(all);
  EXPECT_EQ(text.substr(0, 8), "[0,1,2,3");
  EXPECT_EQ(text.substr(text.size() - 8), "254,255]");
  EXPECT_EQ(json_array_to_bytes(text).value(), all);
  EXPECT_EQ(bytes_to_json_array({}), "[]");
  EXPECT_EQ(bytes_to_json_array(std::vector<std::uint8_t>{104, 105}), "[104,105]");
}

TEST(ByteArrays, CompactAndSpacedFormsAgree) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"[]", std::vector<std::uint8_t>{}},
      {"[0]", std::vector<std::uint8_t>{0}},
      {"[7,255]", std::vector<std::uint8_t>{7, 255}},
      {"[1,2,3,4,5,6,7,8,9,10,100,200,255,0]",
       std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 200, 255, 0}},
      {"[ 1 , 2 ]", std::vector<std::uint8_t>{1, 2}},
      {" [1,2] ", std::vector<std::uint8_t>{1, 2}},
      {"[1,2,3,4,5,6,7,8,9,10, 11]", std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"[1,,2]", std::nullopt},
      {"[1,2,]", std::nullopt},
      {"[256,1,2,3]", std::nullopt},
      {"[1000,1,2]", std::nullopt},
      {"[10,20,30,300]", std::nullopt},
      {"[00,1,2,3]", std::nullopt},
      {"[1,2,3,-4]", std::nullopt},
      {"[1.5,2,3,4]", std::nullopt},
      {"[1,2,3,4e1]", std::nullopt},
      {"[1,2,\"3\",4]", std::nullopt},
      {"[1,2,3,4]x", std::nullopt},
      {"[1,2,3,4", std::nullopt},
      {"[\xC3\xA9,2,3,4]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_array_to_bytes(c.text), c.bytes) << c.text;
}

TEST(ByteArrays, DamagedArraysAgreeWithTheGeneralReader) {
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789,] [-.e\"x";
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes(rng() % 40);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string text = bytes_to_json_array(bytes);
    const int damage = static_cast<int>(rng() % 3);
    for (int d = 0; d < damage; ++d) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: text.erase(at, 1); break;
      }
    }
    // Numbers like 1.0 or 1e2 are not bytes here, though the general reader
    // may take them as integers; compare only where it sees plain digits.
    if (text.find_first_of(".e") != std::string::npos) continue;
    EXPECT_EQ(json_array_to_bytes(text), reference_bytes(text)) << text;
  }
}

// The decoder reads its text in blocks of 64 bytes and checks each rule
// against the bytes before it, so an element that straddles a block's edge is
// where a fault would hide. Each element is tried at every position around
// the first two edges and in the short last block.
TEST(ByteArrayBlocks, ElementsAcrossBlockEdgesAgreeWithTheGeneralReader) {
  // Accepted and refused elements; the refused ones name every rule.
  const std::string elements[] = {"0",   "9",   "10",  "99",  "100", "199", "249", "250", "255", "256",
                                  "259", "260", "300", "999", "1000", "00", "01",  "007", "",    "1,",
                                  ",1",  "1 ",  "-1",  "1a",  "2550"};
  for (const std::string& element : elements) {
    for (std::size_t offset = 0; offset < 140; ++offset) {
      if (offset == 1) continue;  // no element and comma fit in one byte
      // Fillers of one and two digits put the element's first byte at
      // `offset` within the text between the brackets.
      std::string body = offset % 2 == 1 ? "42," : "";
      while (body.size() < offset) body += "7,";
      for (const std::string& after : {std::string(), std::string(",3"), std::string(",3,200,4,5,6,7,8,9,1,2,3")}) {
        const std::string text = "[" + body + element + after + "]";
        EXPECT_EQ(json_array_to_bytes(text), reference_bytes(text)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::json_wire
