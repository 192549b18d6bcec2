#include "shell/main_window.h"

namespace tavrin::shell {

desktop::WindowPtr reveal_main_window(desktop::AppHandle& app) {
  // Window lookups and creation happen on the user-interface thread, so that a
  // window closed meanwhile is seen as closed and rebuilt exactly once.
  return app.run_on_ui([&app]() -> desktop::WindowPtr {
    if (auto main = app.get_window("main")) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->focus();
      return main;
    }
    const auto& windows = app.config().windows;
    if (windows.empty()) return nullptr;
    auto built = app.build_window(windows.front());
    if (!built) return nullptr;
    (void)(*built)->focus();
    return *built;
  });
}

}  // namespace tavrin::shell
