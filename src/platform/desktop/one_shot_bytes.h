#pragma once
// Bytes kept for one fetch of one page: a large answer on its way to the page,
// or a large argument on its way from it. What one page keeps at once is
// bounded, so that bytes posted and never used cannot hold the program's
// memory; a transfer that finds no room waits for it, before its bytes exist.
//
// Room is asked for ahead, one ticket a transfer. A ticket holds room for as
// many bytes as it was asked for until its bytes are kept under a token of
// their own (or it is given up, or its time is up); kept bytes go when they
// are taken or when their time is up, whichever comes first. A page's tickets
// and kept bytes last for 15 seconds from when they were made or from its
// last transfer, whichever is later, so that a page busy with its transfers
// does not lose the ones it has not yet reached. Used on the user-interface
// thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/core/result.h"
#include "platform/desktop/reply.h"

namespace tavrin::desktop {

class OneShotBytes {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a busy page to come and fetch what it was answered.
  static constexpr Clock::duration kLifetime = std::chrono::seconds(15);

  // What one owner may keep and hold at once.
  struct Limits {
    std::size_t bytes = kLargestBytes;
    std::size_t entries = 1024;
  };
  OneShotBytes() = default;
  explicit OneShotBytes(Limits limits) : limits_(limits) {}
  const Limits& limits() const { return limits_; }

  // One ticket a transfer asked for, in order; or why none is given.
  using Granted = std::function<void(Result<std::vector<std::string>>)>;

  // Asks room for transfers of `sizes` bytes each for `owner`. `granted` is
  // called once, perhaps at once: when the owner's earlier asks have been
  // granted and there is room beside what it keeps and holds (an ask larger
  // than the whole bound waits until the owner keeps and holds nothing, so
  // that no ask waits for ever); at once with the refusal of a transfer
  // larger than the bound; or with an error when the owner goes.
  void ask_room(const void* owner, std::vector<std::size_t> sizes, Granted granted, Clock::time_point now);
  // The bytes of `ticket` begin to arrive: answers the room it holds, which
  // then stays held, without a time limit, until fill or give_up. Fails when
  // the owner holds no such ticket (never given, or its time is up).
  Result<std::size_t> begin_fill(std::string_view ticket, const void* owner, Clock::time_point now);
  // Keeps the bytes of `ticket` in the room it held, under a fresh token (32
  // lowercase hexadecimal digits of fresh randomness); refused when they are
  // more than it holds room for, or the owner holds no such ticket.
  Result<std::string> fill(std::string_view ticket, const void* owner, ByteBuffer bytes, Clock::time_point now,
                           Clock::duration lifetime = kLifetime);
  // Gives up the room of a ticket not yet filled.
  void give_up(std::string_view ticket, Clock::time_point now);
  // Keeps the bytes at once, in room of their own; refused past the bound.
  Result<std::string> put(const void* owner, ByteBuffer bytes, Clock::time_point now,
                          Clock::duration lifetime = kLifetime);
  // The bytes under `token`, once, for the owner they were kept for and
  // before their time is up; none otherwise. Another owner's ask leaves them.
  std::optional<ByteBuffer> take(std::string_view token, const void* owner, Clock::time_point now);
  // The same for bytes that leave by a response: their room stays held until
  // `sent` is told the number answered here, since they are in memory until
  // they are out.
  std::optional<std::pair<ByteBuffer, std::uint64_t>> take_to_send(std::string_view token, const void* owner,
                                                                   Clock::time_point now);
  void sent(std::uint64_t sending, Clock::time_point now);
  // Drops everything whose time is up, and everything of an owner that is
  // gone (null: none), whose waiting asks are answered with an error;
  // answers when the next one's time is up.
  std::optional<Clock::time_point> drop_expired(Clock::time_point now, const void* gone_owner = nullptr);

  // Bytes kept (tickets not counted).
  std::size_t count() const;
  // Asks still waiting for room.
  std::size_t waiting() const;

 private:
  struct Slot {
    std::string token;
    const void* owner;
    bool kept;            // bytes kept under the token; otherwise a ticket
    bool filling = false;  // a ticket whose bytes are arriving, or bytes on their way out
    std::uint64_t sending = 0;  // bytes on their way out: their number
    std::size_t room;     // the ticket's room, or the size of the bytes kept
    ByteBuffer bytes;
    Clock::time_point made;
    Clock::duration lifetime;
  };
  struct Ask {
    std::vector<std::size_t> sizes;
    Granted granted;
  };
  struct Owner {
    const void* owner;
    Clock::time_point last_active;
    std::deque<Ask> asks;
  };
  Owner& owner_state(const void* owner, Clock::time_point now);
  Owner* find_owner(const void* owner);
  Slot* find_slot(std::string_view token, const void* owner, bool kept);
  Clock::time_point deadline_of(const Slot& slot) const;
  bool fits(const void* owner, const std::vector<std::size_t>& sizes, bool strict) const;
  std::string bound_text() const;
  // Grants waiting asks, front first for each owner, while they fit.
  void serve_asks(Clock::time_point now);
  void forget_idle_owners();

  Limits limits_{};
  std::vector<Slot> slots_;
  std::vector<Owner> owners_;
  bool serving_ = false;
  std::uint64_t last_sending_ = 0;
};

// Whether a request may reach bytes kept apart: only from a view that shows a
// page of the application origin, and only when the request names no origin
// or names that one (a frame of another origin always names its own).
bool may_reach_bytes_apart(const char* view_uri, const char* origin_header);

// Whether a text has the form of a token or ticket (not whether one is kept
// under it).
bool is_one_shot_token(std::string_view text);

}  // namespace tavrin::desktop
