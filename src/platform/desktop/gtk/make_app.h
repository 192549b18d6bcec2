#pragma once
// The desktop shell's GTK and WebKitGTK implementation, as the program's
// start-up makes it: a factory for `AppBuilder::build`. Includes no GTK header.

#include "platform/desktop/builder.h"

namespace tavrin::desktop {

// Opens the display (panics without one) and sets up the web context, then
// the plug-ins and the automation channel; the windows come with `run`.
Result<std::unique_ptr<App>> make_gtk_app(AppDefinition definition, AppConfig config);

}  // namespace tavrin::desktop
