#pragma once
// HTTPS GET over libcurl for the updater: https only (redirects included),
// the system's trusted CAs unless a CA file is given, one user-agent. The
// body is handed over chunk by chunk as it arrives.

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
};

struct HttpHead {
  long status = 0;
  // The announced length: Content-Length as an unsigned decimal integer
  // (optional leading "+"); none when missing or unreadable.
  std::optional<std::uint64_t> content_length;
};

// Called for each chunk of a response whose status is in 200–299, in order.
// Answering false aborts the transfer.
using ChunkSink = std::function<bool(const HttpHead& head, std::span<const char> chunk)>;

// Performs the request. The head of the final response comes back whatever
// its status; a transfer failure is an error text.
Result<HttpHead> http_get(std::string_view url, std::string_view accept, const HttpOptions& options,
                          const ChunkSink& on_chunk);

// Takes one header line of a response as it arrives (its line break
// included): a status line starts a new response, so that after redirects
// only the final one's length is kept; a Content-Length field sets it.
void read_header_line(HttpHead& head, std::string_view line);
// Reads a Content-Length value.
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// The standard reason phrase of a status ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);

}  // namespace tavrin::updater
