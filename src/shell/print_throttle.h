#pragma once
// At most one print request is accepted every 3 seconds, process-wide.

#include <atomic>
#include <cstdint>

namespace tavrin::shell {

class PrintThrottle {
 public:
  static constexpr std::uint64_t kIntervalMs = 3000;

  // Accepts a request at `now_ms` (milliseconds since 1970) when 3 seconds
  // have passed since the last accepted one; a clock that went back counts as
  // no time passed. Of simultaneous requests at most one is accepted.
  bool try_accept(std::uint64_t now_ms) {
    std::uint64_t last = last_ms_.load();
    const std::uint64_t elapsed = now_ms > last ? now_ms - last : 0;
    if (elapsed < kIntervalMs) return false;
    return last_ms_.compare_exchange_strong(last, now_ms);
  }

 private:
  std::atomic<std::uint64_t> last_ms_{0};
};

}  // namespace tavrin::shell
