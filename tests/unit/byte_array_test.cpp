// The byte-array decoder reads its text in blocks of 64 bytes and checks each
// rule against the bytes before it, so an element that straddles a block's
// edge is where a fault would hide. Each element is tried at every position
// around the first two edges and in the short last block, against the
// general JSON reader's verdict.

#include <gtest/gtest.h>

#include "platform/core/json.h"
#include "services/command_args.h"
#include "support/reference_bytes.h"

namespace tavrin::services {
namespace {

using testing::reference_bytes;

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
}  // namespace tavrin::services
