#pragma once
// The tray icon "main" and its menu, built from the menu labels.

#include <cstdint>
#include <mutex>
#include <span>

#include "platform/desktop/app.h"
#include "shell/menu_labels.h"

namespace tavrin::shell {

// The tray menu's "Open at Login" check item, once the menu exists.
struct TrayAutostartItem {
  std::mutex mutex;
  desktop::MenuItemPtr item;
};

inline constexpr const char* kMainTrayId = "main";

// The "Open at Login" check item, id "tray-autostart".
Result<desktop::MenuItemPtr> new_tray_autostart_item(desktop::AppHandle& app, std::string text, bool checked);

// The ten rows of the tray menu, the check item on exactly when launch at
// login is enabled. Stores the new check item in TrayAutostartItem; on the
// user-interface thread.
Result<desktop::Menu> build_tray_menu(desktop::AppHandle& app, const MenuLabelMap& labels);

// The compiled-in image of the tray icon.
std::span<const std::uint8_t> tray_image_png();

// Creates the tray icon "main" with its menu from these labels.
Result<void> create_main_tray(desktop::AppHandle& app, const MenuLabelMap& labels);

}  // namespace tavrin::shell
