#include "platform/desktop/one_shot_bytes.h"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

using Clock = OneShotBytes::Clock;
using namespace std::chrono_literals;

ByteBuffer bytes_of(std::initializer_list<std::uint8_t> list) {
  return ByteBuffer::copy_of(std::span(list.begin(), list.size()));
}

TEST(OneShotBytes, BytesAreTakenOnceByTheirOwnerBeforeTheirTime) {
  OneShotBytes store;
  int page = 0, other_page = 0;
  const auto t0 = Clock::time_point() + 1h;
  const std::string token = store.put(&page, bytes_of({1, 2, 3}), t0).value();
  EXPECT_TRUE(is_one_shot_token(token)) << token;

  EXPECT_EQ(store.take(token, &other_page, t0), std::nullopt);  // another page's ask leaves them
  const std::string other_token = (token[0] == '0' ? "1" : "0") + token.substr(1);
  EXPECT_EQ(store.take(other_token, &page, t0), std::nullopt);
  const auto taken = store.take(token, &page, t0 + 1s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, bytes_of({1, 2, 3}));
  EXPECT_EQ(store.take(token, &page, t0 + 1s), std::nullopt);  // once
  EXPECT_EQ(store.count(), 0u);

  const std::string late = store.put(&page, bytes_of({4}), t0, 5s).value();
  EXPECT_EQ(store.take(late, &page, t0 + 5s), std::nullopt);
  EXPECT_EQ(store.count(), 0u);
}

TEST(OneShotBytes, ExpiryAnswersTheNextDeadlineAndDropsAGoneOwnersBytes) {
  OneShotBytes store;
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  const auto first = store.put(&a, bytes_of({1}), t0, 10s).value();
  ASSERT_TRUE(store.put(&b, bytes_of({2}), t0, 3s).ok());
  const std::string tokens[] = {first, store.put(&a, bytes_of({3}), t0, 20s).value()};
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(store.drop_expired(t0), t0 + 3s);
  EXPECT_EQ(store.drop_expired(t0 + 3s), t0 + 10s);
  EXPECT_EQ(store.count(), 2u);
  EXPECT_EQ(store.drop_expired(t0 + 4s, &a), std::nullopt);
  EXPECT_EQ(store.count(), 0u);
}

// What one page may keep at once is bounded in bytes and in entries; the
// bound is the page's own, and what goes (taken or expired) makes room again.
TEST(OneShotBytes, EachOwnerKeepsWithinItsBound) {
  OneShotBytes store({.bytes = 10, .entries = 3});
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  const auto first = store.put(&a, ByteBuffer::copy_of(std::vector<std::uint8_t>(6, 1)), t0).value();
  const auto refused = store.put(&a, ByteBuffer::copy_of(std::vector<std::uint8_t>(5, 2)), t0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "too many bytes are waiting for this page: it may keep at most 10 bytes in 3 transfers at once");
  EXPECT_TRUE(store.room_for(&a, 4, t0).ok());
  EXPECT_FALSE(store.room_for(&a, 5, t0).ok());
  EXPECT_FALSE(store.room_for(&a, std::size_t(-1), t0).ok());
  ASSERT_TRUE(store.put(&b, ByteBuffer::copy_of(std::vector<std::uint8_t>(10, 3)), t0).ok());  // another page's own

  ASSERT_TRUE(store.put(&a, bytes_of({}), t0, 5s).ok());
  ASSERT_TRUE(store.put(&a, bytes_of({4}), t0, 5s).ok());
  EXPECT_FALSE(store.put(&a, bytes_of({}), t0).ok()) << "a fourth entry";
  EXPECT_TRUE(store.put(&a, bytes_of({}), t0 + 5s).ok()) << "the two that expired made room";
  ASSERT_TRUE(store.take(first, &a, t0 + 5s));
  EXPECT_TRUE(store.put(&a, ByteBuffer::copy_of(std::vector<std::uint8_t>(10, 5)), t0 + 5s).ok());

  OneShotBytes defaults;
  EXPECT_EQ(defaults.limits().bytes, std::size_t{256} << 20);
  EXPECT_EQ(defaults.limits().entries, 1024u);
  EXPECT_NE(defaults.room_for(&a, (std::size_t{256} << 20) + 1, t0).error().message.find("at most 256 MiB in 1024"),
            std::string::npos);
}

// Room held for bytes still arriving counts against the bound as kept bytes
// do; released, it is the room that the same bytes then take when kept.
TEST(OneShotBytes, RoomHeldForArrivingBytesCountsAgainstTheBound) {
  OneShotBytes store({.bytes = 10, .entries = 2});
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  ASSERT_TRUE(store.hold(&a, 4, true, t0).ok());
  ASSERT_TRUE(store.hold(&a, 4, false, t0).ok()) << "the same transfer grows";
  EXPECT_FALSE(store.hold(&a, 3, false, t0).ok()) << "11 bytes";
  EXPECT_FALSE(store.room_for(&a, 3, t0).ok());
  ASSERT_TRUE(store.put(&a, bytes_of({1, 2}), t0).ok());
  EXPECT_FALSE(store.hold(&a, 0, true, t0).ok()) << "a third transfer";
  EXPECT_TRUE(store.hold(&b, 10, true, t0).ok()) << "another page's own";

  store.release(&a, 8, true);
  EXPECT_TRUE(store.put(&a, ByteBuffer::copy_of(std::vector<std::uint8_t>(8, 1)), t0).ok());
  EXPECT_FALSE(store.room_for(&a, 1, t0).ok());
  store.release(&b, 10, true);
  EXPECT_TRUE(store.room_for(&b, 10, t0).ok());
}

TEST(OneShotBytes, OnlyPagesOfTheApplicationOriginReachThem) {
  struct Case {
    const char* view_uri;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"tavrin://localhost/index.html", nullptr, true},
      {"tavrin://localhost/capture?type=task", "tavrin://localhost", true},
      {"tavrin://localhost/index.html", "null", false},  // a sandboxed frame
      {"tavrin://localhost/index.html", "https://example.com", false},
      {"tavrin://localhost/index.html", "tavrin://localhost.example.com", false},
      {"https://example.com/", nullptr, false},
      {"tavrin://localhostx/", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_reach_bytes_apart(c.view_uri, c.origin), c.allowed)
        << (c.view_uri ? c.view_uri : "(none)") << " " << (c.origin ? c.origin : "(none)");
  }
}

}  // namespace
}  // namespace tavrin::desktop
