/*
 * Builds the JSON models of menus and tray icons, and keeps the application's tray icons in a list
 * under its own mutex. Items and icons are made here as plain model objects, and build_tray_icon
 * refuses an id that is already in the list.
 */
#include "platform/desktop/menu.h"

#include "platform/desktop/app.h"

namespace tavrin::desktop {

Json menu_model_json(const Menu& menu) {
  Json rows = Json::array();
  for (const auto& item : menu.rows) {
    if (!item) {
      rows.push_back(nullptr);
      continue;
    }
    Json row{{"id", item->id()}, {"text", item->text()}, {"enabled", item->enabled()}};
    // checked() takes the item's own lock, so the row shows the check state as it is at this
    // moment.
    if (item->kind() == MenuItem::Kind::check) row["checked"] = item->checked();
    rows.push_back(std::move(row));
  }
  return rows;
}

// The tray's lock is held while the whole model is built, menu included. "image" only tells that
// some image bytes were given, not that they decode.
Json TrayIcon::model_json() const {
  std::lock_guard lock(mutex_);
  return Json{{"id", config_.id},
              {"tooltip", config_.tooltip},
              {"image", !config_.png.empty() || !config_.fallback_rgba.empty()},
              {"menu", menu_model_json(config_.menu)}};
}

Result<MenuItemPtr> AppHandle::new_menu_item(std::string id, std::string text, bool enabled) {
  return std::make_shared<MenuItem>(std::move(id), std::move(text), MenuItem::Kind::normal, enabled, false);
}

Result<MenuItemPtr> AppHandle::new_check_menu_item(std::string id, std::string text, bool enabled, bool checked) {
  return std::make_shared<MenuItem>(std::move(id), std::move(text), MenuItem::Kind::check, enabled, checked);
}

Result<TrayIconPtr> AppHandle::build_tray_icon(TrayIconConfig config) {
  if (tray_by_id(config.id)) return make_error("a tray icon with the id " + config.id + " already exists");
  auto tray = std::make_shared<TrayIcon>(std::move(config));
  remember_tray(tray);
  return tray;
}

TrayIconPtr AppHandle::tray_by_id(std::string_view id) const {
  std::lock_guard lock(trays_mutex_);
  for (const auto& tray : trays_) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

std::vector<TrayIconPtr> AppHandle::trays() const {
  std::lock_guard lock(trays_mutex_);
  // Returns a copy, so callers can iterate without holding the lock.
  return trays_;
}

void AppHandle::remember_tray(TrayIconPtr tray) {
  std::lock_guard lock(trays_mutex_);
  trays_.push_back(std::move(tray));
}

}  // namespace tavrin::desktop
