// Properties: a feed body either parses into a release or is an error text;
// a parsed release's version serialises to a version that parses again, and
// platform selection never crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/updater/release_feed.h"
#include "platform/updater/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto release = tavrin::updater::parse_release(input);
  if (release.ok()) {
    auto again = tavrin::updater::parse_semver(release->version.to_string());
    if (!again.ok() || again->to_string() != release->version.to_string()) std::abort();
    auto entry = tavrin::updater::select_platform_entry(*release, tavrin::updater::platform_keys());
    if (!entry.ok() && entry.error().message.empty()) std::abort();
  } else if (release.error().message.empty()) {
    std::abort();
  }
  (void)tavrin::updater::parse_rfc3339(input);
  return 0;
}
