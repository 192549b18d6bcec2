// The window-event and menu-event handlers the shell is built with.

#include "shell/main_window.h"
#include "shell/quit_flow.h"
#include "shell/startup.h"

namespace tavrin::shell {

void on_window_event(desktop::AppHandle&, const desktop::WindowPtr&, desktop::WindowEvent&) {}

void on_menu_event(desktop::AppHandle& app, const std::string& menu_id) {
  if (menu_id == "tray-quit" || menu_id == "quit-app") return request_quit(app);
  if (menu_id == "tray-open") (void)reveal_main_window(app);
}

}  // namespace tavrin::shell
