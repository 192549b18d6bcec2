/*
 * Builds the tray icon "main" and its menu. build_tray_menu reads the launch-at-login status,
 * makes one item per action with its translated label, and keeps the new check item in the shared
 * TrayAutostartItem state. It then returns the rows with null entries between the groups.
 * create_main_tray builds that menu first and hands it, with the compiled-in image, to the app's
 * tray-icon builder. If any item fails to build, the whole call ends with that error.
 */
#include "shell/tray_menu.h"

#include "shell/launch_at_login.h"

namespace tavrin::shell {

Result<desktop::MenuItemPtr> new_tray_autostart_item(desktop::AppHandle& app, std::string text, bool checked) {
  return app.new_check_menu_item("tray-autostart", std::move(text), true, checked);
}

Result<desktop::Menu> build_tray_menu(desktop::AppHandle& app, const MenuLabelMap& labels) {
  auto status = autostart_status(app);
  // If the status cannot be read, the item starts unchecked; only an enabled status checks it.
  const bool checked = status && *status == AutostartStatus::enabled;

  auto item = [&](const char* id, const char* key) { return app.new_menu_item(id, menu_label(labels, key), true); };
  auto new_inbox_note = TAVRIN_TRY(item("tray-new-inbox-note", "newInboxNote"));
  auto new_page = TAVRIN_TRY(item("tray-new-page", "newPage"));
  auto new_note = TAVRIN_TRY(item("tray-new-note", "newNote"));
  auto new_task = TAVRIN_TRY(item("tray-new-task", "newTask"));
  auto open = TAVRIN_TRY(item("tray-open", "openTavrin"));
  auto autostart = TAVRIN_TRY(new_tray_autostart_item(app, menu_label(labels, "openAtLogin"), checked));
  auto quit = TAVRIN_TRY(item("tray-quit", "quitTavrin"));

  {
    // The lock guards the shared state while the new item replaces any item held from an earlier
    // build.
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    held.item = autostart;
  }
  return desktop::Menu{{new_inbox_note, new_page, new_note, new_task, nullptr, open, nullptr, autostart, nullptr, quit}};
}

Result<void> create_main_tray(desktop::AppHandle& app, const MenuLabelMap& labels) {
  auto menu = TAVRIN_TRY(build_tray_menu(app, labels));
  // The image bytes are copied into the config, and the built tray handle is discarded.
  const auto image = tray_image_png();
  desktop::TrayIconConfig config{kMainTrayId, {image.begin(), image.end()}, app.config().default_icon_rgba, "Tavrin",
                                 std::move(menu)};
  auto tray = TAVRIN_TRY(app.build_tray_icon(std::move(config)));
  (void)tray;
  return {};
}

}  // namespace tavrin::shell
