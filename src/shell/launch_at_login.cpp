/*
 * Reads and changes the launch-at-login registration held in the app's autostart::Launcher state,
 * and keeps the tray check item and the main window's page in step with it. Every entry point
 * first fetches the launcher through the local helper, so an absent launcher surfaces as one error
 * text. set_autostart_enabled reads the status again after changing it instead of trusting the
 * request. The tray toggle copies the item stored in TrayAutostartItem under its mutex, then sends
 * the page an event with the final state and whether the change failed.
 */
#include "shell/launch_at_login.h"

#include <iostream>

#include "platform/autostart/autostart.h"
#include "shell/tray_menu.h"

namespace tavrin::shell {
namespace {

Result<const autostart::Launcher*> launcher(desktop::AppHandle& app) {
  // Checking has<>() first turns an absent launcher into an error answer instead of asking
  // state<>() for it.
  if (!app.states().has<autostart::Launcher>()) return make_error("Launch at login is not available.");
  return &app.state<autostart::Launcher>();
}

}  // namespace

std::string_view autostart_status_text(AutostartStatus status) {
  switch (status) {
    case AutostartStatus::enabled: return "enabled";
    case AutostartStatus::requiresApproval: return "requiresApproval";
    case AutostartStatus::notRegistered: return "notRegistered";
  }
  // Reached only for a value outside the three enumerators; it falls back to the not-registered
  // text.
  return "notRegistered";
}

Result<AutostartStatus> autostart_status(desktop::AppHandle& app) {
  const auto* registration = TAVRIN_TRY(launcher(app));
  // A false maps to notRegistered, so requiresApproval is never produced here.
  const bool enabled = TAVRIN_TRY(registration->is_enabled());
  return enabled ? AutostartStatus::enabled : AutostartStatus::notRegistered;
}

Result<AutostartStatus> set_autostart_enabled(desktop::AppHandle& app, bool enable) {
  const auto* registration = TAVRIN_TRY(launcher(app));
  TAVRIN_TRY_VOID(enable ? registration->enable() : registration->disable());
  // The answer is what the launcher holds after the change, not what was asked for.
  return autostart_status(app);
}

void sync_tray_autostart_item(desktop::AppHandle& app, bool checked) {
  desktop::MenuItemPtr item;
  {
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    // Only the pointer is copied under the lock; set_checked runs after the mutex is released.
    item = held.item;
  }
  if (item) (void)item->set_checked(checked);
}

void toggle_autostart_from_tray(desktop::AppHandle& app) {
  auto status = autostart_status(app);
  // A status that cannot be read counts as off, so the toggle then tries to enable.
  const bool current = status && *status == AutostartStatus::enabled;
  bool enabled = current;
  bool failed = false;
  // On failure, enabled keeps the old state, so the check mark and the page event report what is
  // still registered.
  auto changed = set_autostart_enabled(app, !current);
  if (changed) {
    enabled = *changed == AutostartStatus::enabled;
  } else {
    std::cerr << "[autostart] tray toggle failed: " << changed.error().message << std::endl;
    failed = true;
  }
  sync_tray_autostart_item(app, enabled);
  // With no main window, no event is sent; the tray item has already been synced.
  if (auto main = app.get_window("main")) {
    (void)main->eval(std::string("window.dispatchEvent(new CustomEvent('tauri-autostart-changed', { detail: { enabled: ") +
                     (enabled ? "true" : "false") + ", failed: " + (failed ? "true" : "false") + " } }))");
  }
}

}  // namespace tavrin::shell
