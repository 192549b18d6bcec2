#include "platform/desktop/ipc_message.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

TEST(IpcMessage, SplitsHeaderAndPayload) {
  auto h = parse_ipc_header("{\"key\":\"k\",\"cmd\":\"tauri_x\",\"kind\":\"raw\"}\n[1,2]\n3");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->command, "tauri_x");
  EXPECT_EQ(h->key, std::optional<std::string>("k"));
  EXPECT_TRUE(h->raw);
  EXPECT_EQ(h->payload, "[1,2]\n3");
  auto bare = parse_ipc_header("{\"cmd\":\"tauri_x\"}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->key, std::nullopt);
  EXPECT_FALSE(bare->raw);
  EXPECT_FALSE(bare->room);
  EXPECT_EQ(bare->payload, "{}");
  auto room = parse_ipc_header("{\"key\":\"k\",\"cmd\":\"\",\"kind\":\"room\"}\n[16384,20000]");
  ASSERT_TRUE(room.ok());
  EXPECT_TRUE(room->room);
  EXPECT_FALSE(room->raw);
  EXPECT_EQ(room->payload, "[16384,20000]");
}

TEST(IpcMessage, NamesTheBytesSentApart) {
  auto raw = parse_ipc_header("{\"cmd\":\"tauri_x\",\"kind\":\"raw\",\"body\":\"t1\"}\n");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->body_token, std::optional<std::string>("t1"));
  auto args = parse_ipc_header("{\"cmd\":\"tauri_x\",\"kind\":\"json\",\"bytes\":[[\"a\",\"t1\"],[\"b\",\"t2\"]]}\n{}");
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->byte_arg_tokens,
            (std::vector<std::pair<std::string, std::string>>{{"a", "t1"}, {"b", "t2"}}));
}

// A header a page can send wrongly is refused, never thrown about.
TEST(IpcMessage, MalformedHeadersAreRefused) {
  for (const char* message : {"", "\n{}", "[]\n{}", "{\"cmd\":1}\n{}", "{\"key\":\"k\"}\n{}",
                              "{\"cmd\":\"tauri_x\",\"kind\":1}\n{}", "{\"cmd\":\"tauri_x\"\n}",
                              // A body token belongs to a raw body; byte arguments to a JSON one.
                              "{\"cmd\":\"x\",\"body\":\"t\"}\n{}", "{\"cmd\":\"x\",\"kind\":\"raw\",\"body\":1}\n",
                              "{\"cmd\":\"x\",\"kind\":\"raw\",\"bytes\":[]}\n", "{\"cmd\":\"x\",\"bytes\":[[\"a\"]]}\n{}",
                              "{\"cmd\":\"x\",\"bytes\":{}}\n{}", "{\"cmd\":\"x\",\"bytes\":[[\"a\",1]]}\n{}"}) {
    auto h = parse_ipc_header(message);
    ASSERT_FALSE(h.ok()) << message;
    EXPECT_EQ(h.error().message, "malformed request");
  }
}

TEST(IpcMessage, RawBodiesHoldOnlyByteValues) {
  EXPECT_EQ(parse_ipc_raw_body("[0, 127,255]"), (std::vector<std::uint8_t>{0, 127, 255}));
  EXPECT_EQ(parse_ipc_raw_body("[]"), std::vector<std::uint8_t>{});
  for (const char* body : {"[256]", "[-1]", "[1.5]", "[\"1\"]", "{}", "[1,]", "[1"}) {
    EXPECT_EQ(parse_ipc_raw_body(body), std::nullopt) << body;
  }
  // Read as a JSON document: a byte order mark in front is skipped, a NUL
  // byte ends the text, and a second mark is no white space.
  using namespace std::string_view_literals;
  EXPECT_EQ(parse_ipc_raw_body("\xEF\xBB\xBF[1,2]"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(parse_ipc_raw_body("[3] \0[junk"sv), std::vector<std::uint8_t>{3});
  EXPECT_EQ(parse_ipc_raw_body("[3,\0]"sv), std::nullopt);
  EXPECT_EQ(parse_ipc_raw_body("\xEF\xBB\xBF\xEF\xBB\xBF[1]"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::desktop
