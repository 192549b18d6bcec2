// The setup handler: runs once on the user-interface thread when the loop is
// first ready, after "main" was created and before any request is served.


#include "platform/core/panic.h"
#include "platform/own_files/own_files.h"
#include "services/files/allowed_roots.h"
#include "services/files/persisted_allowed_roots.h"
#include "diagnostics/native_log.h"
#include "shell/quick_capture.h"
#include "shell/menu_label_commands.h"
#include "shell/tray_menu.h"
#include "shell/startup.h"

namespace tavrin::shell {
namespace {

// Records a fatal failure in the diagnostics log, unredacted, then hands over
// to the hook installed before.
void native_panic_hook(const std::filesystem::path& log_path, const PanicHook& previous, const PanicInfo& info) {
  diagnostics::DesktopNativeLogEntry entry;
  entry.tsMs = diagnostics::unix_time_ms();
  entry.level = "error";
  entry.area = "panic";
  entry.message = info.message ? "Desktop runtime panic: " + *info.message : "Desktop runtime panic";
  if (info.location) {
    entry.detail = info.location->file + ":" + std::to_string(info.location->line) + ":" +
                   std::to_string(info.location->column);
  }
  diagnostics::append_native_log_entry(log_path, entry);
  if (previous) previous(info);
}

void start_diagnostics(desktop::AppHandle& app) {
  auto path = diagnostics::native_log_path(app);
  if (!path) return;
  {
    std::lock_guard guard(diagnostics::native_log_lock());
    diagnostics::rewrite_native_log(*path, diagnostics::read_native_log_entries(*path));
  }
  PanicHook previous = take_panic_hook();
  set_panic_hook([log_path = *path, previous](const PanicInfo& info) { native_panic_hook(log_path, previous, info); });
  diagnostics::append_native_log_str(app, "info", "lifecycle", "Desktop runtime initialized");
}

void load_allowed_roots(desktop::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  const auto roots_file = *dir / "allowed-folder-roots.json";
  std::error_code ec;
  const bool exists = std::filesystem::status(roots_file, ec).type() != std::filesystem::file_type::not_found && !ec;
  services::PersistedAllowedRoots record;
  if (exists) {
    if (auto text = own_files::read_all(roots_file, services::kPersistedAllowedRootsMaxBytes)) {
      if (auto parsed = services::parse_persisted_allowed_roots(*text)) record = std::move(*parsed);
    }
    // Every start at which the file exists leaves it migrated: from now on
    // only the folder picker grants access.
    record.migrated = true;
    (void)services::write_persisted_allowed_roots(roots_file, record);
  }
  auto& state = app.state<services::AllowedFolderRootsState>();
  {
    std::lock_guard lock(state.roots_mutex);
    state.roots.assign(record.roots.begin(), record.roots.end());
  }
  {
    std::lock_guard lock(state.migrated_mutex);
    state.migrated = record.migrated;
  }
  {
    std::lock_guard lock(state.roots_file_mutex);
    state.roots_file = roots_file;
  }
}

}  // namespace

Result<void> setup_app(desktop::AppHandle& app) {
  start_diagnostics(app);
  load_allowed_roots(app);
  const MenuLabelMap labels = load_menu_labels(app);
  // A desktop without a tray must not keep the program from running: the
  // windows, the commands and the quit flow work without it.
  if (auto tray = create_main_tray(app, labels); !tray) {
    diagnostics::append_native_log_str(app, "error", "tray", "Failed to create the tray icon", tray.error().message);
  }
  app.listen("tavrin-open-object", [&app](const std::string& payload) { on_open_object(app, payload); });
  app.listen("tavrin-close-capture", [&app](const std::string& payload) { on_close_capture(app, payload); });
  return {};
}

}  // namespace tavrin::shell
