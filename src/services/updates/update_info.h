#pragma once
// The update commands' pure parts: the channel rule, the feed addresses of
// each channel, the answer of a check and the progress payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/desktop/app.h"
#include "platform/updater/rfc3339.h"
#include "platform/url/url.h"

namespace tavrin::services {

enum class UpdateChannel { stable, preview };

// "preview" only for exactly that text; anything else, or none, is stable.
UpdateChannel update_channel_from_arg(const std::optional<std::string>& channel);
std::string_view update_channel_name(UpdateChannel channel);

// The feed addresses of a channel on the configured endpoint's server:
// stable "/stable/latest.json" then "/latest.json", preview
// "/preview/latest.json". An error when the endpoint is not a URL.
Result<std::vector<std::string>> feed_addresses(UpdateChannel channel, std::string_view configured_endpoint);

// One feed address text as a URL; the URL parser's error text otherwise.
Result<url::Url> parse_feed_endpoint(std::string_view address);

struct DesktopUpdateInfo {
  std::string update_id;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string channel;
};

// Compact JSON of the answer; "null" for none.
std::string update_info_to_json(const std::optional<DesktopUpdateInfo>& info);

// "2025-01-15 8:30:05.25 +02:00:00": date, hour without a leading zero with
// minutes, seconds and the fraction (trailing zeros removed, one digit at
// least), then the UTC offset as hours, minutes and seconds.
std::string update_date_text(const updater::OffsetDateTime& date);

inline constexpr std::string_view kUpdateProgressEvent = "tavrin-desktop-update-progress";

std::string update_progress_json(std::string_view update_id, std::string_view event,
                                 std::optional<std::uint64_t> content_length,
                                 std::optional<std::uint64_t> chunk_length);
// Emits the progress event to every window; a failed emission is ignored.
void emit_update_progress(desktop::AppHandle& app, std::string_view update_id, std::string_view event,
                          std::optional<std::uint64_t> content_length, std::optional<std::uint64_t> chunk_length);

}  // namespace tavrin::services
