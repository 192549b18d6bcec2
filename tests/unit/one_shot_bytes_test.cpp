#include "platform/desktop/one_shot_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>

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
}

// The tickets of one grant, or the error of a refusal, as a grant leaves them.
struct Grants {
  std::vector<Result<std::vector<std::string>>> seen;
  OneShotBytes::Granted record() {
    return [this](Result<std::vector<std::string>> tickets) { seen.push_back(std::move(tickets)); };
  }
  std::size_t granted() const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.ok(); }));
  }
};

ByteBuffer sized(std::size_t n) { return ByteBuffer::copy_of(std::vector<std::uint8_t>(n, 9)); }

// Asks past the room wait, in the order they came, until what is kept goes;
// an ask larger than the whole bound waits until its page holds nothing, so
// no ask waits for ever, and a single transfer past the bound is refused.
TEST(OneShotBytes, AsksWaitInTurnForRoom) {
  OneShotBytes store({.bytes = 10, .entries = 3});
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  Grants first, second, third, other, whole, past;
  store.ask_room(&a, {6}, first.record(), t0);
  ASSERT_EQ(first.granted(), 1u);
  ASSERT_EQ(first.seen[0]->size(), 1u);
  store.ask_room(&a, {6}, second.record(), t0);
  store.ask_room(&a, {1}, third.record(), t0);
  EXPECT_TRUE(second.seen.empty());
  EXPECT_TRUE(third.seen.empty()) << "a small ask waits behind a large one";
  store.ask_room(&b, {10}, other.record(), t0);
  EXPECT_EQ(other.granted(), 1u) << "another page's room is its own";
  EXPECT_FALSE(store.put(&a, sized(5), t0).ok()) << "the ticket holds its room";

  const auto ticket = first.seen[0]->front();
  EXPECT_EQ(store.begin_fill(ticket, &a, t0).value(), 6u);
  const auto token = store.fill(ticket, &a, sized(6), t0).value();
  EXPECT_EQ(store.waiting(), 2u);
  ASSERT_TRUE(store.take(token, &a, t0));
  ASSERT_EQ(second.granted(), 1u);
  ASSERT_EQ(third.granted(), 1u);

  store.ask_room(&a, {4, 4, 4}, whole.record(), t0);  // 12 bytes, more than the bound
  store.give_up(second.seen[0]->front(), t0);
  EXPECT_TRUE(whole.seen.empty());
  store.give_up(third.seen[0]->front(), t0);
  ASSERT_EQ(whole.granted(), 1u) << "granted once the page holds nothing";
  EXPECT_EQ(whole.seen[0]->size(), 3u);

  store.ask_room(&a, {11}, past.record(), t0);
  ASSERT_EQ(past.seen.size(), 1u);
  EXPECT_EQ(past.seen[0].error().message, bytes_too_large_text(11));

  Grants orphan;
  store.ask_room(&a, {1}, orphan.record(), t0);
  EXPECT_TRUE(orphan.seen.empty());
  store.drop_expired(t0, &a);
  ASSERT_EQ(orphan.seen.size(), 1u);
  EXPECT_EQ(orphan.seen[0].error().message, "the page that the bytes were for has gone");
  EXPECT_EQ(store.waiting(), 0u);
}

// A ticket takes bytes up to its room, once; one not begun goes when its time
// is up, one being filled does not.
TEST(OneShotBytes, TicketsTakeTheirBytesOnceWithinTheirRoom) {
  OneShotBytes store({.bytes = 10, .entries = 4});
  int a = 0, b = 0;
  const auto t0 = Clock::time_point() + 1h;
  Grants grants;
  store.ask_room(&a, {4, 4}, grants.record(), t0);
  ASSERT_EQ(grants.granted(), 1u);
  const auto tickets = *grants.seen[0];
  EXPECT_TRUE(is_one_shot_token(tickets[0]));
  EXPECT_FALSE(store.begin_fill(tickets[0], &b, t0).ok()) << "another page's ticket";
  ASSERT_TRUE(store.begin_fill(tickets[0], &a, t0).ok());
  EXPECT_FALSE(store.begin_fill(tickets[0], &a, t0).ok()) << "once";
  EXPECT_FALSE(store.fill(tickets[0], &a, sized(5), t0).ok()) << "more than its room";
  EXPECT_EQ(store.drop_expired(t0 + 20s), std::nullopt) << "the idle ticket went, the one being filled stays";
  EXPECT_FALSE(store.begin_fill(tickets[1], &a, t0 + 20s).ok());
  const auto token = store.fill(tickets[0], &a, sized(3), t0 + 20s).value();
  EXPECT_NE(token, tickets[0]);
  EXPECT_EQ(store.take(token, &a, t0 + 21s), sized(3));
}

// Bytes on their way out by a response hold their room until they are out,
// however long that takes.
TEST(OneShotBytes, BytesBeingSentHoldTheirRoomUntilSent) {
  OneShotBytes store({.bytes = 10, .entries = 4});
  int a = 0;
  const auto t0 = Clock::time_point() + 1h;
  const auto token = store.put(&a, sized(8), t0).value();
  auto taken = store.take_to_send(token, &a, t0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, sized(8));
  EXPECT_EQ(store.take_to_send(token, &a, t0), std::nullopt) << "once";
  Grants waiting;
  store.ask_room(&a, {4}, waiting.record(), t0 + 60s);
  EXPECT_TRUE(waiting.seen.empty());
  store.sent(taken->second, t0 + 61s);
  EXPECT_EQ(waiting.granted(), 1u);
}

// A page's kept bytes last from its last transfer: a page busy taking its
// answers in turn does not lose those it has not yet reached.
TEST(OneShotBytes, TimeCountsFromThePagesLastTransfer) {
  OneShotBytes store;
  int a = 0;
  const auto t0 = Clock::time_point() + 1h;
  const auto waiting = store.put(&a, sized(1), t0).value();
  const auto taken = store.put(&a, sized(1), t0).value();
  ASSERT_TRUE(store.take(taken, &a, t0 + 10s));
  EXPECT_EQ(store.drop_expired(t0 + 20s), t0 + 25s);
  EXPECT_EQ(store.count(), 1u);
  EXPECT_EQ(store.drop_expired(t0 + 25s), std::nullopt);
  EXPECT_EQ(store.take(waiting, &a, t0 + 25s), std::nullopt);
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
