#pragma once
// What the client learns about the running program: version, platform,
// whether the secure store works, and whether this build can update itself.

#include <optional>
#include <string>

#include "platform/core/json.h"
#include "platform/desktop/app.h"

namespace tavrin::services {

struct UpdaterInspection {
  bool configured = false;
  std::optional<std::string> reason;  // the first rule that failed
};

// Checks the `plugins.updater` settings of a configuration in its JSON form:
// a public key that is not blank, then a non-empty list of endpoints that are
// all texts parsing as absolute URLs.
UpdaterInspection inspect_updater_config(const Json& config);

struct DesktopRuntimeInfo {
  std::string app_version;
  std::string platform;
  std::string arch;
  bool secure_store_supported = false;
  UpdaterInspection updater;
};

// The architecture this program was built for ("x86_64", "aarch64", ...).
std::string build_architecture();

// Inspects the updater settings, then probes the secure store.
DesktopRuntimeInfo desktop_runtime_info(const desktop::AppHandle& app);
std::string desktop_runtime_info_json(const DesktopRuntimeInfo& info);

}  // namespace tavrin::services
