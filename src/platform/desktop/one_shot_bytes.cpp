/*
 * Keeps byte slots for each page in one list, and each page's waiting asks and last activity in
 * another. A slot starts as a ticket made by serve_asks, becomes kept bytes under a new token in
 * fill, and leaves through take, or through take_to_send and then sent. put makes kept bytes
 * directly. Each call that changes the store runs drop_expired, which runs serve_asks, so freed
 * room goes to waiting asks at once.
 */
#include "platform/desktop/one_shot_bytes.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "platform/core/system.h"
#include "platform/desktop/config.h"

namespace tavrin::desktop {
namespace {

constexpr std::size_t kTokenBytes = 16;

std::string new_token() { return sys::random_hex(kTokenBytes); }

}  // namespace

// A missing Origin header is accepted; a present one must equal kAppOrigin exactly.
bool may_reach_bytes_apart(const char* view_uri, const char* origin_header) {
  if (view_uri == nullptr || !is_app_origin_uri(view_uri)) return false;
  return origin_header == nullptr || std::string_view(origin_header) == kAppOrigin;
}

// Checks the form only: 32 characters for 16 bytes, each 0-9 or lowercase a-f, so uppercase is
// rejected.
bool is_one_shot_token(std::string_view text) {
  return text.size() == kTokenBytes * 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

OneShotBytes::Owner* OneShotBytes::find_owner(const void* owner) {
  const auto it = std::find_if(owners_.begin(), owners_.end(), [&](const Owner& o) { return o.owner == owner; });
  return it == owners_.end() ? nullptr : &*it;
}

OneShotBytes::Owner& OneShotBytes::owner_state(const void* owner, Clock::time_point now) {
  if (Owner* o = find_owner(owner)) return *o;
  return owners_.emplace_back(Owner{owner, now, {}});
}

// A slot on its way out has a non-zero sending number and never matches, so its cleared token
// cannot be looked up.
OneShotBytes::Slot* OneShotBytes::find_slot(std::string_view token, const void* owner, bool kept) {
  const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
    return s.token == token && s.owner == owner && s.kept == kept && s.sending == 0;
  });
  return it == slots_.end() ? nullptr : &*it;
}

// Counts from the later of the slot's making and its owner's last transfer. A slot made at 0 s,
// with its owner active at 10 s and a 15 s lifetime, expires at 25 s.
OneShotBytes::Clock::time_point OneShotBytes::deadline_of(const Slot& slot) const {
  Clock::time_point from = slot.made;
  for (const auto& o : owners_) {
    if (o.owner == slot.owner) from = std::max(from, o.last_active);
  }
  return from + slot.lifetime;
}

// Counts all of the owner's slots: tickets, kept bytes and bytes being sent. need is checked
// against the bound before the subtraction, so limits_.bytes - need cannot wrap. In non-strict
// mode an owner that holds nothing also fits: with the 256 MiB bound, an ask of [200 MiB, 100 MiB]
// is granted.
bool OneShotBytes::fits(const void* owner, const std::vector<std::size_t>& sizes, bool strict) const {
  std::size_t count = 0, bytes = 0;
  for (const auto& s : slots_) {
    if (s.owner != owner) continue;
    ++count;
    bytes += s.room;
  }
  const std::size_t need = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
  if (count + sizes.size() <= limits_.entries && need <= limits_.bytes && bytes <= limits_.bytes - need) return true;
  return !strict && count == 0;
}

// A bound of 256 MiB reads "256 MiB"; a bound of 1000 reads "1000 bytes".
std::string OneShotBytes::bound_text() const {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string amount = limits_.bytes % mib == 0 ? std::to_string(limits_.bytes / mib) + " MiB"
                                                      : std::to_string(limits_.bytes) + " bytes";
  return "too many bytes are waiting for this page: it may keep at most " + amount + " in " +
         std::to_string(limits_.entries) + " transfers at once";
}

void OneShotBytes::ask_room(const void* owner, std::vector<std::size_t> sizes, Granted granted,
                            Clock::time_point now) {
  // Only a single size past the bound is refused here. A sum past the bound waits until the owner
  // holds nothing.
  for (const auto size : sizes) {
    if (size > limits_.bytes) {
      granted(make_error(bytes_too_large_text(size)));
      return;
    }
  }
  owner_state(owner, now).asks.push_back(Ask{std::move(sizes), std::move(granted)});
  // drop_expired runs serve_asks, so granted may be called before ask_room returns.
  drop_expired(now);
}

void OneShotBytes::serve_asks(Clock::time_point now) {
  // A grant's callback may come back into the store; the loop that runs
  // already serves what that adds or frees.
  if (serving_) return;
  serving_ = true;
  // Each pass starts again from the first owner and serves one front ask. An owner's later asks
  // wait behind a front ask that does not fit, even when they would fit.
  for (;;) {
    Owner* ready = nullptr;
    for (auto& o : owners_) {
      if (!o.asks.empty() && fits(o.owner, o.asks.front().sizes, false)) {
        ready = &o;
        break;
      }
    }
    if (ready == nullptr) break;
    Ask ask = std::move(ready->asks.front());
    ready->asks.pop_front();
    std::vector<std::string> tickets;
    for (const auto size : ask.sizes) {
      tickets.push_back(new_token());
      slots_.push_back(Slot{tickets.back(), ready->owner, false, false, 0, size, ByteBuffer(), now, kLifetime});
    }
    ask.granted(std::move(tickets));
  }
  serving_ = false;
  // This runs after serving_ is cleared, because forget_idle_owners does nothing while it is set.
  forget_idle_owners();
}

void OneShotBytes::forget_idle_owners() {
  if (serving_) return;
  std::erase_if(owners_, [&](const Owner& o) {
    return o.asks.empty() && std::none_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.owner == o.owner; });
  });
}

Result<std::size_t> OneShotBytes::begin_fill(std::string_view ticket, const void* owner, Clock::time_point now) {
  drop_expired(now);
  Slot* slot = find_slot(ticket, owner, false);
  // A second begin_fill on the same ticket is refused. Marking the slot filling keeps drop_expired
  // from removing it.
  if (slot == nullptr || slot->filling) return make_error("no room is held under this ticket");
  slot->filling = true;
  owner_state(owner, now).last_active = now;
  return slot->room;
}

Result<std::string> OneShotBytes::fill(std::string_view ticket, const void* owner, ByteBuffer bytes,
                                       Clock::time_point now, Clock::duration lifetime) {
  Slot* slot = find_slot(ticket, owner, false);
  if (slot == nullptr) return make_error("no room is held under this ticket");
  if (bytes.size() > slot->room) return make_error("more bytes were sent than room was asked for");
  // The new token stops the ticket from being filled twice. The room shrinks to the size of the
  // bytes: a 10 MiB ticket filled with 4 MiB frees 6 MiB for waiting asks.
  slot->kept = true;
  slot->filling = false;
  slot->token = new_token();
  slot->room = bytes.size();
  slot->bytes = std::move(bytes);
  slot->made = now;
  slot->lifetime = lifetime;
  std::string token = slot->token;
  owner_state(owner, now).last_active = now;
  drop_expired(now);
  return token;
}

void OneShotBytes::give_up(std::string_view ticket, Clock::time_point now) {
  // Only a ticket that is not yet filled matches; kept bytes stay.
  std::erase_if(slots_, [&](const Slot& s) { return !s.kept && s.sending == 0 && s.token == ticket; });
  drop_expired(now);
}

Result<std::string> OneShotBytes::put(const void* owner, ByteBuffer bytes, Clock::time_point now,
                                      Clock::duration lifetime) {
  drop_expired(now);
  // Strict: put never waits and never passes the bound, even for an owner that holds nothing.
  if (!fits(owner, {bytes.size()}, true)) return make_error(bound_text());
  std::string token = new_token();
  const std::size_t size = bytes.size();
  slots_.push_back(Slot{token, owner, true, false, 0, size, std::move(bytes), now, lifetime});
  return token;
}

std::optional<ByteBuffer> OneShotBytes::take(std::string_view token, const void* owner, Clock::time_point now) {
  drop_expired(now);
  const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.kept && s.token == token; });
  // A token kept for another owner is left in place, not removed.
  if (it == slots_.end() || it->owner != owner) return std::nullopt;
  ByteBuffer bytes = std::move(it->bytes);
  slots_.erase(it);
  owner_state(owner, now).last_active = now;
  serve_asks(now);
  return bytes;
}

std::optional<std::pair<ByteBuffer, std::uint64_t>> OneShotBytes::take_to_send(std::string_view token,
                                                                              const void* owner,
                                                                              Clock::time_point now) {
  drop_expired(now);
  Slot* slot = find_slot(token, owner, true);
  if (slot == nullptr) return std::nullopt;
  // The slot keeps its room but loses its token, and filling keeps it from expiring until sent is
  // called. Numbers start at 1, so 0 still marks a slot that is not on its way out.
  slot->kept = false;
  slot->filling = true;
  slot->token.clear();
  slot->sending = ++last_sending_;
  owner_state(owner, now).last_active = now;
  return std::pair(std::move(slot->bytes), slot->sending);
}

void OneShotBytes::sent(std::uint64_t sending, Clock::time_point now) {
  std::erase_if(slots_, [&](const Slot& s) { return s.sending == sending; });
  drop_expired(now);
}

std::optional<OneShotBytes::Clock::time_point> OneShotBytes::drop_expired(Clock::time_point now,
                                                                           const void* gone_owner) {
  std::erase_if(slots_, [&](const Slot& s) {
    // Filling slots never expire: they are either tickets whose bytes are arriving or bytes being
    // sent.
    return (gone_owner != nullptr && s.owner == gone_owner) || (!s.filling && deadline_of(s) <= now);
  });
  std::deque<Ask> orphaned;
  if (gone_owner != nullptr) {
    if (Owner* o = find_owner(gone_owner)) {
      // The asks are moved out before their callbacks run, so a callback that comes back into the
      // store sees none of them.
      orphaned = std::move(o->asks);
      o->asks.clear();
    }
  }
  for (auto& ask : orphaned) ask.granted(make_error("the page that the bytes were for has gone"));
  serve_asks(now);
  std::optional<Clock::time_point> next;
  for (const auto& s : slots_) {
    if (s.filling) continue;
    const auto deadline = deadline_of(s);
    if (!next || deadline < *next) next = deadline;
  }
  return next;
}

std::size_t OneShotBytes::count() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.kept; }));
}

std::size_t OneShotBytes::waiting() const {
  std::size_t n = 0;
  for (const auto& o : owners_) n += o.asks.size();
  return n;
}

}  // namespace tavrin::desktop
