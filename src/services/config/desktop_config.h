#pragma once
// The desktop configuration in config.json of the application-data folder:
// the client's API endpoint override and its boot-debug switch. A new
// endpoint receives the user's credentials, so setting one that differs from
// the stored one needs the user's confirmation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/desktop/app.h"

namespace tavrin::services {

inline constexpr std::string_view kNoAppDataDirText = "Could not resolve app data directory";

// The answer of tauri_get_desktop_config.
struct DesktopConfigStatus {
  std::string path;
  bool exists = false;
  std::optional<std::string> api_url;
  bool debug_boot = false;
  std::optional<std::string> parse_error;
};

std::optional<std::filesystem::path> desktop_config_path(const desktop::AppHandle& app);

// An http(s) URL with a host, as typed: trimmed of white space and of every
// trailing "/", otherwise unchanged. None for anything else.
std::optional<std::string> normalize_api_url(std::string_view text);

// Reads config.json afresh. Fails only when the folder cannot be resolved;
// a missing, unreadable or unparsable file is described in the status.
Result<DesktopConfigStatus> load_desktop_config(const desktop::AppHandle& app);

// Compact JSON, keys in the order of the answer (devMode always false).
std::string desktop_config_status_json(const DesktopConfigStatus& status);

// Sets (a text) or clears (none) the endpoint, keeping `debugBoot` as stored.
// Runs on the user-interface thread: it may show the confirmation dialog.
Result<void> set_desktop_api_url(desktop::AppHandle& app, const std::optional<std::string>& api_url);

}  // namespace tavrin::services
