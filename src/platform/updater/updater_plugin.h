#pragma once
// The updater plug-in: at build time of the shell it reads its settings
// ("endpoints", "pubkey") from the embedded configuration's "updater"
// plug-in section and keeps them as the managed state `UpdaterSettings`.

#include "platform/desktop/builder.h"
#include "platform/updater/updater.h"

namespace tavrin::updater {

desktop::Plugin updater_plugin();

// The settings as the configuration's JSON holds them; missing members are
// empty.
UpdaterSettings settings_from_config(const Json& plugin_settings);

}  // namespace tavrin::updater
