#pragma once
// Menus and tray icons as the program sees them. Every item keeps a readable
// model of itself (id, text, enabled, check state), which is what a shell
// without a system tray keeps alone and what the automation channel reports.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace tavrin::desktop {

// A menu item handle, usable from any thread. Choosing the item raises the
// application's menu event with the item's id.
class MenuItem {
 public:
  enum class Kind { normal, check };
  MenuItem(std::string id, std::string text, Kind kind, bool enabled, bool checked)
      : id_(std::move(id)), text_(std::move(text)), kind_(kind), enabled_(enabled), checked_(checked) {}
  virtual ~MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& id() const { return id_; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool enabled() const { return enabled_; }
  bool checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  // Sets the check mark of a check item; the native item follows on the
  // user-interface thread.
  virtual Result<void> set_checked(bool checked) {
    if (kind_ != Kind::check) return make_error("menu item " + id_ + " is not a check item");
    std::lock_guard lock(mutex_);
    checked_ = checked;
    return {};
  }

 protected:
  // For the native side when the user toggles the item itself.
  void record_checked(bool checked) {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }

 private:
  std::string id_;
  std::string text_;
  Kind kind_;
  bool enabled_;
  mutable std::mutex mutex_;
  bool checked_;
};
using MenuItemPtr = std::shared_ptr<MenuItem>;

// Rows from top to bottom; a row without an item is a separator.
struct Menu {
  std::vector<MenuItemPtr> rows;
};

// [{"id","text","enabled","checked"?}] with null for a separator; "checked"
// only for check items.
Json menu_model_json(const Menu& menu);

struct TrayIconConfig {
  std::string id;
  std::vector<std::uint8_t> png;
  // 32 by 32 RGBA pixels, used when the PNG image is empty or does not decode;
  // with neither, the icon has no image.
  std::span<const std::uint8_t> fallback_rgba;
  std::string tooltip;
  Menu menu;
};

// A tray icon handle, usable from any thread.
class TrayIcon {
 public:
  explicit TrayIcon(TrayIconConfig config) : config_(std::move(config)) {}
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return config_.id; }
  const std::string& tooltip() const { return config_.tooltip; }
  Menu menu() const {
    std::lock_guard lock(mutex_);
    return config_.menu;
  }
  // Replaces the icon's menu.
  virtual Result<void> set_menu(Menu menu) {
    std::lock_guard lock(mutex_);
    config_.menu = std::move(menu);
    return {};
  }
  // {"id","tooltip","image","menu"}.
  Json model_json() const;

 protected:
  const TrayIconConfig& config() const { return config_; }

 private:
  mutable std::mutex mutex_;
  TrayIconConfig config_;
};
using TrayIconPtr = std::shared_ptr<TrayIcon>;

}  // namespace tavrin::desktop
