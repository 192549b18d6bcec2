// The window-event and menu-event handlers the shell is built with.

#include "shell/autostart.h"
#include "shell/main_window.h"
#include "shell/startup.h"

namespace tavrin::shell {

void on_window_event(desktop::AppHandle&, const desktop::WindowPtr&, desktop::WindowEvent&) {}

void on_menu_event(desktop::AppHandle& app, const std::string& menu_id) {
  if (menu_id == "tray-open") (void)reveal_main_window(app);
  if (menu_id == "tray-autostart") toggle_autostart_from_tray(app);
}

}  // namespace tavrin::shell
