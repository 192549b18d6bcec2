/*
 * Turns the feed's JSON body into a Release and picks the installer entry for this build.
 * parse_release checks the version (from "version", else "name") and the optional notes and date.
 * It then reads either a "platforms" object of per-key entries or a single url and signature at
 * the top level. select_platform_entry takes that single entry or the first given key present, and
 * platform_keys builds those keys from the compiled-in system, architecture and installer kind,
 * most specific first.
 */
#include "platform/updater/release_feed.h"

#include "platform/url/url.h"

namespace tavrin::updater {
namespace {

// The kind of installer this build is delivered by. A build without one
// would leave it empty and look up the plain target key only.
#ifndef TAVRIN_INSTALLER_KIND
#define TAVRIN_INSTALLER_KIND "appimage"
#endif
constexpr std::string_view kInstallerKind = TAVRIN_INSTALLER_KIND;

Result<std::string> required_text(const Json& object, const char* key, const std::string& missing) {
  auto it = object.find(key);
  // A JSON null counts as missing, so it gets the same message as an absent key.
  if (it == object.end() || it->is_null()) return make_error(missing);
  if (!it->is_string()) return make_error(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> checked_url(std::string text) {
  auto parsed = url::parse(text);
  if (!parsed) return make_error("invalid value for `url`: " + parsed.error().message);
  // The URL is only checked for parsing; the text is returned as written, not in its parsed form.
  return text;
}

Result<ReleaseEntry> parse_entry(const Json& object) {
  ReleaseEntry entry;
  entry.url = TAVRIN_TRY(required_text(object, "url", "the `url` field was not set on the updater response"));
  entry.url = TAVRIN_TRY(checked_url(std::move(entry.url)));
  entry.signature =
      TAVRIN_TRY(required_text(object, "signature", "the `signature` field was not set on the updater response"));
  return entry;
}

}  // namespace

Result<Release> parse_release(std::string_view body) {
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return make_error("the release JSON could not be parsed");
  if (!json.is_object()) return make_error("the release JSON is not an object");

  Release release;
  // "name" is read only when "version" is absent; a null "version" still counts as missing.
  const char* version_key = json.contains("version") ? "version" : "name";
  const auto version_text =
      TAVRIN_TRY(required_text(json, version_key, "the `version` field was not set on the updater response"));
  std::string_view trimmed = version_text;
  while (!trimmed.empty() && trimmed.front() == 'v') trimmed.remove_prefix(1);
  auto version = parse_semver(trimmed);
  if (!version) return make_error("invalid value for `version`: " + version.error().message);
  release.version = std::move(version).value();

  release.notes = TAVRIN_TRY(optional_text(json, "notes"));
  if (auto date = TAVRIN_TRY(optional_text(json, "pub_date"))) {
    auto parsed = parse_rfc3339(*date);
    if (!parsed) return make_error("invalid value for `pub_date`: " + parsed.error().message);
    release.pub_date = *parsed;
  }

  auto platforms = json.find("platforms");
  // An absent or null "platforms" means the top-level object itself carries the one url and
  // signature for every platform.
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return make_error("invalid type for `platforms`: expected an object");
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return make_error("invalid entry for platform `" + key + "`: expected an object");
      auto entry = parse_entry(value);
      // One invalid entry rejects the whole release, with its platform key named in the message.
      if (!entry) return make_error("invalid entry for platform `" + key + "`: " + entry.error().message);
      release.platforms.emplace(key, std::move(entry).value());
    }
  } else {
    release.any_platform = TAVRIN_TRY(parse_entry(json));
  }
  release.raw = std::move(json);
  return release;
}

Result<ReleaseEntry> select_platform_entry(const Release& release, std::span<const std::string> keys) {
  // A single entry for all platforms wins without looking at the keys.
  if (release.any_platform) return *release.any_platform;
  for (const auto& key : keys) {
    if (auto it = release.platforms.find(key); it != release.platforms.end()) return it->second;
  }
  std::string tried;
  for (const auto& key : keys) {
    if (!tried.empty()) tried += ", ";
    tried += "`" + key + "`";
  }
  // Lists every key tried, e.g. `linux-x86_64-appimage`, `linux-x86_64`.
  return make_error("None of the fallback platforms " + tried +
                    " were found in the response `platforms` object");
}

std::string_view target_os() { return "linux"; }

std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string_view bundle_type() { return kInstallerKind.empty() ? std::string_view("unknown") : kInstallerKind; }

std::vector<std::string> platform_keys() {
  const std::string base = std::string(target_os()) + "-" + std::string(target_arch());
  std::vector<std::string> keys;
  // Most specific first: on x86_64 with "appimage" the keys are "linux-x86_64-appimage", then
  // "linux-x86_64".
  if (!kInstallerKind.empty()) keys.push_back(base + "-" + std::string(kInstallerKind));
  keys.push_back(base);
  return keys;
}

}  // namespace tavrin::updater
