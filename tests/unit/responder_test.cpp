#include <gtest/gtest.h>

#include "services/commands/dispatcher.h"

namespace tavrin::services {
namespace {

ByteBuffer counting_bytes(std::size_t n) {
  ByteBuffer bytes;
  bytes.resize_uninitialized(n);
  for (std::size_t i = 0; i < n; ++i) bytes.data()[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Small byte answers go as JSON text in the reply; large ones leave the bytes
// for the transport to carry apart, untouched.
TEST(Responder, ByteAnswersTravelByTheirSize) {
  std::vector<desktop::Reply> seen;
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, desktop::kBytesApartMin - 1, desktop::kBytesApartMin}) {
    Responder responder(Responder::Send([&](Result<desktop::Reply> reply) { seen.push_back(std::move(*reply)); }));
    responder.send_bytes(counting_bytes(n));
    responder.send(std::string("\"ignored: the call is answered\""));
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].json, "[]");
  EXPECT_EQ(seen[1].json, "[0,1,2]");
  EXPECT_FALSE(seen[2].bytes);
  EXPECT_EQ(seen[2].json, bytes_to_json_array(counting_bytes(desktop::kBytesApartMin - 1)));
  ASSERT_TRUE(seen[3].bytes);
  EXPECT_EQ(*seen[3].bytes, counting_bytes(desktop::kBytesApartMin));
}

TEST(Responder, ACallerOfTextAloneGetsLargeBytesAsTheirJsonArray) {
  std::vector<std::string> seen;
  Responder responder(std::function<void(Answer)>([&](Answer a) { seen.push_back(a ? *a : a.error().message); }));
  responder.send_bytes(counting_bytes(desktop::kBytesApartMin + 2));
  Responder failing(std::function<void(Answer)>([&](Answer a) { seen.push_back(a ? *a : a.error().message); }));
  failing.send(make_error("refused"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], bytes_to_json_array(counting_bytes(desktop::kBytesApartMin + 2)));
  EXPECT_EQ(seen[1], "refused");
}

}  // namespace
}  // namespace tavrin::services
