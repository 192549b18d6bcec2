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
  const std::string token = store.put(&page, bytes_of({1, 2, 3}), t0);
  EXPECT_TRUE(is_one_shot_token(token)) << token;

  EXPECT_EQ(store.take(token, &other_page, t0), std::nullopt);  // another page's ask leaves them
  EXPECT_EQ(store.take("0" + token.substr(1), &page, t0), std::nullopt);
  const auto taken = store.take(token, &page, t0 + 1s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, bytes_of({1, 2, 3}));
  EXPECT_EQ(store.take(token, &page, t0 + 1s), std::nullopt);  // once
  EXPECT_EQ(store.count(), 0u);

  const std::string late = store.put(&page, bytes_of({4}), t0, 5s);
  EXPECT_EQ(store.take(late, &page, t0 + 5s), std::nullopt);
  EXPECT_EQ(store.count(), 0u);
}

TEST(OneShotBytes, ExpiryAnswersTheNextDeadlineAndDropsAGoneOwnersBytes) {
  OneShotBytes store;
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  const auto first = store.put(&a, bytes_of({1}), t0, 10s);
  store.put(&b, bytes_of({2}), t0, 3s);
  const std::string tokens[] = {first, store.put(&a, bytes_of({3}), t0, 20s)};
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(store.drop_expired(t0), t0 + 3s);
  EXPECT_EQ(store.drop_expired(t0 + 3s), t0 + 10s);
  EXPECT_EQ(store.count(), 2u);
  EXPECT_EQ(store.drop_expired(t0 + 4s, &a), std::nullopt);
  EXPECT_EQ(store.count(), 0u);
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
