#include "platform/desktop/app.h"

namespace tavrin::desktop {

WindowPtr AppHandle::reveal_main_window() {
  // Window lookups and creation happen on the user-interface thread, so that a
  // window closed meanwhile is seen as closed and rebuilt exactly once.
  return run_on_ui([this]() -> WindowPtr {
    if (auto main = get_window("main")) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->focus();
      return main;
    }
    const auto& configured = config().windows;
    if (configured.empty()) return nullptr;
    auto built = build_window(configured.front());
    if (!built) return nullptr;
    (void)(*built)->focus();
    return *built;
  });
}

}  // namespace tavrin::desktop
