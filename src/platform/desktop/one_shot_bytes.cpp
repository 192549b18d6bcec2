#include "platform/desktop/one_shot_bytes.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/system.h"
#include "platform/desktop/config.h"

namespace tavrin::desktop {
namespace {

constexpr std::size_t kTokenBytes = 16;

std::string new_token() { return sys::random_hex(kTokenBytes); }

}  // namespace

bool may_reach_bytes_apart(const char* view_uri, const char* origin_header) {
  if (view_uri == nullptr || !is_app_origin_uri(view_uri)) return false;
  return origin_header == nullptr || std::string_view(origin_header) == kAppOrigin;
}

bool is_one_shot_token(std::string_view text) {
  return text.size() == kTokenBytes * 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> OneShotBytes::room_for(const void* owner, std::size_t size, Clock::time_point now, bool new_transfer) {
  drop_expired(now);
  std::size_t kept = new_transfer ? 1 : 0, bytes = 0;
  for (const auto& e : entries_) {
    if (e.owner != owner) continue;
    ++kept;
    bytes += e.bytes.size();
  }
  for (const auto& h : held_) {
    if (h.owner != owner) continue;
    kept += h.transfers;
    bytes += h.bytes;
  }
  if (kept <= limits_.entries && size <= limits_.bytes && bytes <= limits_.bytes - size) return {};
  const std::size_t mib = std::size_t{1} << 20;
  const std::string amount = limits_.bytes % mib == 0 ? std::to_string(limits_.bytes / mib) + " MiB"
                                                      : std::to_string(limits_.bytes) + " bytes";
  return make_error("too many bytes are waiting for this page: it may keep at most " + amount + " in " +
                    std::to_string(limits_.entries) + " transfers at once");
}

Result<void> OneShotBytes::hold(const void* owner, std::size_t size, bool new_transfer, Clock::time_point now) {
  TAVRIN_TRY_VOID(room_for(owner, size, now, new_transfer));
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.owner == owner; });
  if (it == held_.end()) it = held_.insert(held_.end(), Held{owner, 0, 0});
  it->bytes += size;
  it->transfers += new_transfer ? 1 : 0;
  return {};
}

void OneShotBytes::release(const void* owner, std::size_t size, bool transfer) {
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.owner == owner; });
  if (it == held_.end()) return;
  it->bytes -= std::min(size, it->bytes);
  if (transfer && it->transfers > 0) --it->transfers;
  if (it->bytes == 0 && it->transfers == 0) held_.erase(it);
}

Result<std::string> OneShotBytes::put(const void* owner, ByteBuffer bytes, Clock::time_point now,
                                      Clock::duration lifetime) {
  TAVRIN_TRY_VOID(room_for(owner, bytes.size(), now));
  std::string token = new_token();
  entries_.push_back(Entry{token, owner, std::move(bytes), now + lifetime});
  return token;
}

std::optional<ByteBuffer> OneShotBytes::take(std::string_view token, const void* owner, Clock::time_point now) {
  drop_expired(now);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
  if (it == entries_.end() || it->owner != owner) return std::nullopt;
  ByteBuffer bytes = std::move(it->bytes);
  entries_.erase(it);
  return bytes;
}

std::optional<OneShotBytes::Clock::time_point> OneShotBytes::drop_expired(Clock::time_point now,
                                                                           const void* gone_owner) {
  std::erase_if(entries_, [&](const Entry& e) {
    return e.deadline <= now || (gone_owner != nullptr && e.owner == gone_owner);
  });
  std::optional<Clock::time_point> next;
  for (const auto& e : entries_) {
    if (!next || e.deadline < *next) next = e.deadline;
  }
  return next;
}

}  // namespace tavrin::desktop
