#pragma once
// HTTPS GET over libcurl for the updater: https only (redirects included),
// the system's trusted CAs unless a CA file is given, one user-agent, and
// bounded in time: a connect time-out, an optional limit on the whole
// transfer and an optional stall limit. The body is handed over chunk by
// chunk as it arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::updater {

struct HttpOptions {
  std::string user_agent;
  // PEM file of the CAs to trust instead of the system's; only the test
  // build sets one.
  std::optional<std::string> ca_file;
  std::chrono::seconds connect_timeout{30};
  // The longest the whole request may take, connecting included; none: no
  // limit of the whole.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A transfer that moves fewer than `bytes_per_second` for `time` (whole
  // seconds, at least one) fails as stalled; none: no stall limit.
  struct StallLimit {
    long bytes_per_second = 0;
    std::chrono::seconds time{0};
  };
  std::optional<StallLimit> stall_limit;
};

struct HttpHead {
  long status = 0;
  // The announced length, as libcurl read it from Content-Length; none when
  // the response announces none.
  std::optional<std::uint64_t> content_length;
};

// Called for each chunk of a response whose status is in 200–299, in order.
// Answering false aborts the transfer.
using ChunkSink = std::function<bool(const HttpHead& head, std::span<const char> chunk)>;

// Performs the request. The head of the final response comes back whatever
// its status; a transfer failure is an error text.
Result<HttpHead> http_get(std::string_view url, std::string_view accept, const HttpOptions& options,
                          const ChunkSink& on_chunk);

// The standard reason phrase of a status ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);

}  // namespace tavrin::updater
