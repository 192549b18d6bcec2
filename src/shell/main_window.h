#pragma once

#include "platform/desktop/app.h"

namespace tavrin::shell {

// Brings "main" forward (unminimise, show, focus), rebuilding it from the first
// configured window when it was closed. Callable from any thread; never fails
// visibly: answers none when there is no main window and none can be built.
desktop::WindowPtr reveal_main_window(desktop::AppHandle& app);

}  // namespace tavrin::shell
