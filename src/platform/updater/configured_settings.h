#pragma once
// The updater's settings as the embedded configuration's "updater" plug-in
// section holds them ("endpoints", "pubkey").

#include "platform/core/json.h"
#include "platform/updater/updater.h"

namespace tavrin::updater {

// The settings as the configuration's JSON holds them; missing members are
// empty.
UpdaterSettings settings_from_config(const Json& plugin_settings);

// The settings the running program uses: those of the configuration, which a
// test build lets the TAVRIN_TEST_UPDATER_* variables replace.
UpdaterSettings program_settings(const Json& plugin_settings);

}  // namespace tavrin::updater
