/*
 * Parses semantic version texts into a SemVer and orders two of them. parse_semver splits off
 * build metadata at the first '+', then the pre-release at the first '-', and requires exactly
 * three dot-separated numbers in what remains. compare_semver compares those numbers, then the
 * pre-release and build identifier lists through compare_identifiers, which treats all-digit
 * identifiers as numbers of any length.
 */
#include "platform/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace tavrin::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return make_error("invalid " + std::string(what) + " number in version");
  // "0" itself is allowed; "01" is not.
  if (s.size() > 1 && s[0] == '0') return make_error("leading zero in " + std::string(what) + " number");
  std::uint64_t value = 0;
  // from_chars fails for a value above the largest 64-bit unsigned number, which is reported as
  // too large.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return make_error(std::string(what).append(" number is too large"));
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty parts fail here, so a leading, trailing or doubled dot is refused.
    if (!is_identifier(part))
      return make_error(pre_release ? "invalid pre-release identifier in version" : "invalid build identifier in version");
    // Only pre-release numbers forbid leading zeros; build identifiers such as "007" are kept.
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0')
      return make_error("leading zero in a numeric pre-release identifier");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers compare as numbers of any length: leading zeros (which
// build metadata may carry) do not count, then the longer is greater.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    // An identifier of only zeros strips to empty, so "0" and "00" compare equal.
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  a = strip(a);
  b = strip(b);
  // "007" against "10": stripped to "7" and "10", the shorter is smaller, so 7 < 10.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = is_digits(a[i]);
    const bool bn = is_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (an && bn) {
      order = compare_numeric(a[i], b[i]);
    } else if (an != bn) {
      // A numeric identifier sorts below an alphanumeric one: "1" < "alpha".
      order = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // Equal up to the shorter list: the longer one is greater, so "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return make_error("empty string, expected a semver version");
  SemVer v;
  std::string_view rest = text;
  std::string_view build;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    // The build part is split off first, so a '-' after '+' stays in the build metadata:
    // "1.0.0+x-y" has no pre-release.
    rest = rest.substr(0, plus);
    v.build = TAVRIN_TRY(parse_identifiers(build, false));
  }
  // The first '-' in the rest starts the pre-release, and later hyphens belong to it: "1.0.0-rc-1"
  // has the one identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = TAVRIN_TRY(parse_identifiers(rest.substr(dash + 1), true));
    rest = rest.substr(0, dash);
  }
  const auto d1 = rest.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
    return make_error("expected major.minor.patch in version");
  v.major = TAVRIN_TRY(parse_number(rest.substr(0, d1), "major"));
  v.minor = TAVRIN_TRY(parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor"));
  v.patch = TAVRIN_TRY(parse_number(rest.substr(d2 + 1), "patch"));
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  // A release ranks above its own pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto o = compare_identifiers(a.pre, b.pre); o != 0) return o;
  // Unlike a pre-release, build metadata raises a version: 1.0.0 < 1.0.0+1.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace tavrin::updater
