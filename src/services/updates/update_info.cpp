/*
 * Pure helpers behind the two update commands. They map the channel argument to a channel and back
 * to its name, and derive the feed addresses from the configured endpoint. They render the check
 * answer, the release date and the progress payload as text. The check command builds its answer
 * with update_date_text and update_info_to_json, and the install command reports each download
 * step through emit_update_progress.
 */
#include "services/updates/update_info.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/json.h"

namespace tavrin::services {

UpdateChannel update_channel_from_arg(const std::optional<std::string>& channel) {
  return channel && *channel == "preview" ? UpdateChannel::preview : UpdateChannel::stable;
}

std::string_view update_channel_name(UpdateChannel channel) {
  return channel == UpdateChannel::preview ? "preview" : "stable";
}

Result<std::vector<std::string>> feed_addresses(UpdateChannel channel, std::string_view configured_endpoint) {
  // Only the scheme, host and port of the endpoint survive: its query and fragment are dropped and
  // each feed address replaces the whole path, so a configured path such as /feeds/x.json never
  // reaches the feed list.
  auto endpoint = url::parse(configured_endpoint);
  if (!endpoint) return std::move(endpoint).error();
  url::Url origin = std::move(endpoint).value();
  origin.query.reset();
  origin.fragment.reset();
  auto at = [&origin](std::string path) {
    url::Url u = origin;
    u.path = std::move(path);
    return u.serialize();
  };
  if (channel == UpdateChannel::preview) return std::vector<std::string>{at("/preview/latest.json")};
  // Stable lists its channel folder first, then the root feed; the updater is given both in this
  // order.
  return std::vector<std::string>{at("/stable/latest.json"), at("/latest.json")};
}

Result<url::Url> parse_feed_endpoint(std::string_view address) { return url::parse(address); }

std::string update_info_to_json(const std::optional<DesktopUpdateInfo>& info) {
  if (!info) return "null";
  Json json = Json::object();
  json["updateId"] = info->update_id;
  json["currentVersion"] = info->current_version;
  json["version"] = info->version;
  json["date"] = info->date ? Json(*info->date) : Json(nullptr);
  json["body"] = info->body ? Json(*info->body) : Json(nullptr);
  json["channel"] = info->channel;
  return to_json_text(json);
}

// Year 2025 prints as 2025. A year outside 0 to 9999 gets a sign and at least four digits, so -5
// prints as -0005 and 10000 as +10000.
std::string update_date_text(const updater::OffsetDateTime& d) {
  char buffer[96];
  std::string year;
  if (d.year < 0 || d.year > 9999) {
    std::snprintf(buffer, sizeof buffer, "%+05d", d.year);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d", d.year);
  }
  year = buffer;

  // Nanoseconds 250000000 pad to nine digits and trim to 25; zero trims to a single 0, never to
  // empty.
  std::snprintf(buffer, sizeof buffer, "%09u", d.nanosecond);
  std::string fraction = buffer;
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();

  const int offset = d.offset_seconds;
  const int magnitude = std::abs(offset);
  // An offset of -19800 seconds has magnitude 19800 and prints as -05:30:00, because 19800/3600 is
  // 5, 19800/60%60 is 30 and 19800%60 is 0.
  std::snprintf(buffer, sizeof buffer, "%s-%02u-%02u %u:%02u:%02u.%s %c%02d:%02d:%02d", year.c_str(),
                static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second), fraction.c_str(),
                offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  return buffer;
}

std::string update_progress_json(std::string_view update_id, std::string_view event,
                                 std::optional<std::uint64_t> content_length,
                                 std::optional<std::uint64_t> chunk_length) {
  Json data = Json::object();
  // The install command sends Started with only the content length, then Progress with only the
  // chunk length, then Finished with both null.
  data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
  data["chunkLength"] = chunk_length ? Json(*chunk_length) : Json(nullptr);
  Json json = Json::object();
  json["updateId"] = std::string(update_id);
  json["event"] = std::string(event);
  json["data"] = std::move(data);
  return to_json_text(json);
}

void emit_update_progress(desktop::AppHandle& app, std::string_view update_id, std::string_view event,
                          std::optional<std::uint64_t> content_length, std::optional<std::uint64_t> chunk_length) {
  app.emit_all(kUpdateProgressEvent, update_progress_json(update_id, event, content_length, chunk_length));
}

}  // namespace tavrin::services
