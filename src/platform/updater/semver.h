#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts)
// and the order in which the updater compares them. Pure.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in the text
  std::vector<std::string> build;  // build metadata identifiers

  std::string to_string() const;
};

// Strict parse: no leading "v", no white space, no leading zeros in the
// numbers or in numeric pre-release identifiers.
Result<SemVer> parse_semver(std::string_view text);

// Major, minor and patch as numbers; then a release above its pre-releases,
// pre-release identifiers dot by dot (numeric as numbers and below
// alphanumeric, alphanumeric by bytes, a shorter list of equal prefix lower);
// then build metadata the same way, none below some.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tavrin::updater
