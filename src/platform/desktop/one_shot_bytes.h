#pragma once
// Bytes kept for one fetch of one page: a large answer on its way to the page,
// or a large argument on its way from it. Each is kept under an unguessable
// token for the view that it belongs to, and goes when it is taken or when its
// time is up, whichever comes first. Bytes still arriving hold room of their
// own until they are kept. Used on the user-interface thread only.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/core/result.h"

namespace tavrin::desktop {

class OneShotBytes {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a busy page to come and fetch what it was answered.
  static constexpr Clock::duration kLifetime = std::chrono::seconds(15);

  // What one owner may keep and hold at once, so that bytes posted and never
  // used cannot hold the program's memory. A transfer past the bound is not
  // lost: its bytes travel in the message channel instead.
  struct Limits {
    std::size_t bytes = std::size_t{256} << 20;
    std::size_t entries = 1024;
  };
  OneShotBytes() = default;
  explicit OneShotBytes(Limits limits) : limits_(limits) {}
  const Limits& limits() const { return limits_; }

  // Whether `owner` may keep `size` bytes more, in one transfer more unless
  // `new_transfer` is false, beside what it keeps and holds; the error says
  // what the bound is.
  Result<void> room_for(const void* owner, std::size_t size, Clock::time_point now, bool new_transfer = true);
  // Holds room for `size` bytes more of a transfer still arriving (a new one
  // when `new_transfer`), as room_for decides; the holder releases it, then
  // puts the bytes, which then always fit.
  Result<void> hold(const void* owner, std::size_t size, bool new_transfer, Clock::time_point now);
  void release(const void* owner, std::size_t size, bool transfer);
  // Keeps the bytes for `owner` (the view) and answers their token: 32
  // lowercase hexadecimal digits of fresh randomness. Refused past the bound.
  Result<std::string> put(const void* owner, ByteBuffer bytes, Clock::time_point now,
                          Clock::duration lifetime = kLifetime);
  // The bytes under `token`, once, for the owner they were kept for and
  // before their time is up; none otherwise. Another owner's ask leaves them.
  std::optional<ByteBuffer> take(std::string_view token, const void* owner, Clock::time_point now);
  // Drops everything whose time is up, and everything of an owner that is
  // gone (null: none); answers when the next one's time is up.
  std::optional<Clock::time_point> drop_expired(Clock::time_point now, const void* gone_owner = nullptr);

  std::size_t count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string token;
    const void* owner;
    ByteBuffer bytes;
    Clock::time_point deadline;
  };
  struct Held {
    const void* owner;
    std::size_t bytes;
    std::size_t transfers;
  };
  Limits limits_{};
  std::vector<Entry> entries_;
  std::vector<Held> held_;
};

// Whether a request may reach bytes kept apart: only from a view that shows a
// page of the application origin, and only when the request names no origin
// or names that one (a frame of another origin always names its own).
bool may_reach_bytes_apart(const char* view_uri, const char* origin_header);

// Whether a text has the form of a token (not whether one is kept under it).
bool is_one_shot_token(std::string_view text);

}  // namespace tavrin::desktop
