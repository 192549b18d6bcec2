#pragma once
// Launch at login as the tray and the client see it, over the launch-at-login
// plug-in's registration.

#include <string_view>

#include "platform/desktop/app.h"

namespace tavrin::shell {

// Only enabled and notRegistered occur here: an entry the user switched off
// counts as not registered.
enum class AutostartStatus { enabled, requiresApproval, notRegistered };
std::string_view autostart_status_text(AutostartStatus status);

// The current status, or the error text when it cannot be read.
Result<AutostartStatus> autostart_status(desktop::AppHandle& app);
// Registers (true) or unregisters (false), then reads the status afresh.
Result<AutostartStatus> set_autostart_enabled(desktop::AppHandle& app, bool enable);
// Sets the check mark of the tray's "Open at Login" item, when there is one;
// failures of the menu system are ignored.
void sync_tray_autostart_item(desktop::AppHandle& app, bool checked);
// The tray's "Open at Login" choice: flips the registration, brings the check
// mark in line and tells the main window's page. On the user-interface thread.
void toggle_autostart_from_tray(desktop::AppHandle& app);

}  // namespace tavrin::shell
