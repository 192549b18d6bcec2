#include "platform/updater/configured_settings.h"

#include <sodium.h>

#ifdef TAVRIN_TEST_SEAMS
#include <charconv>
#endif

#include "platform/core/system.h"

namespace tavrin::updater {
namespace {

#ifdef TAVRIN_TEST_SEAMS
std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// Test builds only: the end-to-end tests point the updater at their own
// server, key and CA, and may lengthen the feed's time limit so that checks
// against a stalled server surely stay pending while they look. A release
// build compiles none of this.
void apply_test_overrides(UpdaterSettings& settings) {
  if (auto endpoint = sys::env("TAVRIN_TEST_UPDATER_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto pubkey = sys::env("TAVRIN_TEST_UPDATER_PUBKEY")) settings.pubkey = base64(*pubkey);
  if (auto ca = sys::env("TAVRIN_TEST_UPDATER_CA")) settings.ca_file = *ca;
  if (auto text = sys::env("TAVRIN_TEST_UPDATER_FEED_TIMEOUT_MS")) {
    std::uint64_t ms = 0;
    if (std::from_chars(text->data(), text->data() + text->size(), ms).ec == std::errc()) {
      settings.bounds.feed_total = std::chrono::milliseconds(ms);
    }
  }
}
#endif

}  // namespace

UpdaterSettings settings_from_config(const Json& plugin_settings) {
  UpdaterSettings settings;
  if (!plugin_settings.is_object()) return settings;
  if (auto it = plugin_settings.find("endpoints"); it != plugin_settings.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = plugin_settings.find("pubkey"); it != plugin_settings.end() && it->is_string()) {
    settings.pubkey = it->get<std::string>();
  }
  return settings;
}

UpdaterSettings program_settings(const Json& plugin_settings) {
  auto settings = settings_from_config(plugin_settings);
#ifdef TAVRIN_TEST_SEAMS
  apply_test_overrides(settings);
#endif
  return settings;
}

}  // namespace tavrin::updater
