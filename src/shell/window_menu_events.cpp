// The window-event and menu-event handlers the shell is built with.

#include "shell/launch_at_login.h"
#include "shell/quick_capture.h"
#include "shell/quit_flow.h"
#include "shell/startup.h"

namespace tavrin::shell {
namespace {

// Brings the main window forward, then runs the script in it. If no window comes back, nothing
// runs, and a failed eval is ignored.
void reveal_main_then(desktop::AppHandle& app, const char* script) {
  if (auto main = app.reveal_main_window()) (void)main->eval(script);
}

}  // namespace

// Only a close request on the window labelled "capture" is handled; every other event passes
// through untouched.
void on_window_event(desktop::AppHandle& app, const desktop::WindowPtr& window, desktop::WindowEvent& event) {
  if (event.kind == desktop::WindowEvent::Kind::close_requested && window->label() == "capture") {
    on_capture_close_requested(app, event);
  }
}

// Tray ids and other menu ids share this handler. Each match returns at once, except "tray-open",
// which falls through the remaining checks without matching any.
void on_menu_event(desktop::AppHandle& app, const std::string& menu_id) {
  if (menu_id == "tray-quit" || menu_id == "quit-app") return request_quit(app);
  if (menu_id == "tray-open") (void)app.reveal_main_window();
  if (menu_id == "tray-new-task") return open_quick_capture(app, CaptureKind::task);
  if (menu_id == "tray-new-page") return open_quick_capture(app, CaptureKind::page);
  if (menu_id == "tray-new-note") return open_quick_capture(app, CaptureKind::note);
  if (menu_id == "tray-new-inbox-note") return open_quick_capture(app, CaptureKind::inbox_note);
  // These two items reveal the main window and dispatch a window event to its page, carrying
  // either a route or an action name.
  if (menu_id == "settings") {
    return reveal_main_then(
        app, "window.dispatchEvent(new CustomEvent('tauri-menu-navigate', { detail: '/settings?tab=desktop' }))");
  }
  if (menu_id == "new-page") {
    return reveal_main_then(app, "window.dispatchEvent(new CustomEvent('tauri-menu-action', { detail: 'new-page' }))");
  }
  if (menu_id == "tray-autostart") toggle_autostart_from_tray(app);
}

}  // namespace tavrin::shell
