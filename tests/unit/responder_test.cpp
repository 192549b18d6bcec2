/*
 * Tests how a Responder delivers an answer and how the dispatcher handles command bodies that
 * throw. A Responder wraps one callback, which takes either a desktop::Reply, able to carry bytes
 * apart from the JSON, or text alone. It delivers its first answer, and these tests show that a
 * later send is dropped. The Dispatcher test invokes commands through a FakeApp over a local
 * CommandTable.
 */
#include <gtest/gtest.h>

#include "platform/json_wire/byte_array.h"
#include "services/commands/dispatcher.h"
#include "support/fake_app.h"

namespace tavrin::services {
namespace {

// Byte i holds i mod 256, because the cast wraps, which gives content that can be compared byte
// for byte.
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
  // The sizes bracket kBytesApartMin. Below it the bytes come back as a JSON array in json and
  // bytes is empty; at it, bytes holds them unchanged. The second send in each round is dropped,
  // so seen grows by exactly one per size.
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, desktop::kBytesApartMin - 1, desktop::kBytesApartMin}) {
    Responder responder(Responder::Send([&](Result<desktop::Reply> reply) { seen.push_back(std::move(*reply)); }));
    responder.send(answer_bytes(counting_bytes(n)));
    responder.send(std::string("\"ignored: the call is answered\""));
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].json, "[]");
  EXPECT_EQ(seen[1].json, "[0,1,2]");
  EXPECT_FALSE(seen[2].bytes);
  EXPECT_EQ(seen[2].json, json_wire::bytes_to_json_array(counting_bytes(desktop::kBytesApartMin - 1)));
  ASSERT_TRUE(seen[3].bytes);
  EXPECT_EQ(*seen[3].bytes, counting_bytes(desktop::kBytesApartMin));
}

TEST(Responder, ACallerOfTextAloneGetsLargeBytesAsTheirJsonArray) {
  std::vector<std::string> seen;
  // A text-only callback gets bytes as a JSON array even at or above kBytesApartMin, and an error
  // answer arrives as the error's message.
  Responder responder(std::function<void(Result<std::string>)>([&](Result<std::string> a) { seen.push_back(a ? *a : a.error().message); }));
  responder.send(answer_bytes(counting_bytes(desktop::kBytesApartMin + 2)));
  Responder failing(std::function<void(Result<std::string>)>([&](Result<std::string> a) { seen.push_back(a ? *a : a.error().message); }));
  failing.send(make_error("refused"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json_wire::bytes_to_json_array(counting_bytes(desktop::kBytesApartMin + 2)));
  EXPECT_EQ(seen[1], "refused");
}

// A body that throws fails its own call with an error answer, whatever it
// throws, and the dispatcher goes on serving.
TEST(Dispatcher, AnythingABodyThrowsFailsOnlyThatCall) {
  // Only the std::exception keeps its what() text. The thrown int, and the string literal thrown
  // on a task worker, both get the generic message.
  const CommandTable table{
      {"throws_std", RunsOn::ui, [](CommandCall&) -> Answer { throw std::runtime_error("disk on fire"); }},
      {"throws_int", RunsOn::ui, [](CommandCall&) -> Answer { throw 42; }},
      {"throws_on_a_worker", RunsOn::task, [](CommandCall&) -> Answer { throw "text"; }},
      {"answers", RunsOn::ui, [](CommandCall&) -> Answer { return answer_bool(true); }},
  };
  testing::FakeApp app;
  app.commands = &table;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"throws_std", "Unexpected failure: disk on fire"},
      {"throws_int", "Unexpected failure: an exception that is not a std::exception"},
      {"throws_on_a_worker", "Unexpected failure: an exception that is not a std::exception"},
  };
  for (const auto& c : cases) {
    auto answer = app.invoke(c.command, "{}");
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().message, c.error);
  }
  // After three failing calls, the same app still answers an ordinary command.
  auto answer = app.invoke("answers", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "true");
}

}  // namespace
}  // namespace tavrin::services
