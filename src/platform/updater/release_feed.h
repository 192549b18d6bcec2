#pragma once
// The release manifest of the update feed: one JSON object naming the newest
// release, its notes and date, and an installer with its signature either per
// platform or for every platform. Pure: parsing and platform selection only.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"
#include "platform/updater/rfc3339.h"
#include "platform/updater/semver.h"

namespace tavrin::updater {

struct ReleaseEntry {
  std::string url;
  std::string signature;
};

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<OffsetDateTime> pub_date;
  // Per platform key; empty when the release names one installer for all.
  std::map<std::string, ReleaseEntry> platforms;
  std::optional<ReleaseEntry> any_platform;
  Json raw;
};

// A body that is not a valid release is an error text naming what is wrong.
Result<Release> parse_release(std::string_view body);

// The entry of the first key present, in the order given; the release's one
// installer when it has no per-platform table.
Result<ReleaseEntry> select_platform_entry(const Release& release, std::span<const std::string> keys);

// This build's target ("linux"), architecture ("x86_64"), installer kind
// ("appimage"; "unknown" without one) and the platform keys it looks up in
// that order.
std::string_view target_os();
std::string_view target_arch();
std::string_view bundle_type();
std::vector<std::string> platform_keys();

}  // namespace tavrin::updater
