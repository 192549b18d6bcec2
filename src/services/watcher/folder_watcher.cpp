/*
 * Starts and stops the per-workspace folder watchers behind two UI-thread commands and turns their
 * batches into client events. Starting checks the folder, authorises it under the allowed-roots
 * lock and resolves it to the canonical root. It then builds a debounced watcher whose callback
 * owns a FolderEventsContext copy, and stores the handle in the shared map under its mutex only
 * after the watch succeeds. Stopping erases the handle, and on_folder_events handles each batch on
 * the debounce thread, emitting errors and classified changes with emit_all.
 */
#include "services/watcher/folder_watcher.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/core/utf8.h"
#include "services/commands/commands.h"
#include "services/watcher/folder_sync_changes.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;

// Both durations are passed unchanged to the debounced watcher as its timeout and tick.
constexpr auto kDebounceTimeout = 500ms;
constexpr auto kDebounceTick = 125ms;
constexpr const char* kArea = "watcher";
constexpr const char* kNotADirectory = "Folder watcher path is not a directory.";

std::string text_of(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

bool is_directory(const std::string& path) {
  // No name can hold a NUL byte; the system would read the text only up to it.
  if (path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  // The error-code overload makes a missing or unreadable path answer false instead of throwing.
  return std::filesystem::is_directory(path, ec);
}

// The plain canonical form; no walk up to an existing ancestor here.
std::optional<std::filesystem::path> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves symbolic links, . and .., and fails when any part of the path does not
  // exist; the caller then keeps the raw text.
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::filesystem::path(resolved);
}

// Path equality as the path model sees it: component by component, so that a
// trailing separator or a "." alone does not make two paths differ.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Used only to decide whether the resolved-path log line is written.
  return path_components_lossy(a) == path_components_lossy(b);
}

void log(desktop::AppHandle& app, const char* level, std::string message,
         std::optional<std::string> detail = std::nullopt) {
  diagnostics::append_native_log(app, level, kArea, std::move(message), std::move(detail));
}

// Authorises the folder (or, in the legacy mode, registers it) while the
// roots are locked, and answers its canonical form: the root to watch.
Result<std::filesystem::path> authorize_watch_root(const std::string& folder_path,
                                                   AllowedFolderRootsState& state) {
  // The roots lock is held for the whole check and registration. The migrated flag and the roots
  // file are each copied under their own short lock while it is held, so here roots_mutex is taken
  // before either of them.
  std::lock_guard roots_lock(state.roots_mutex);
  bool migrated = false;
  {
    std::lock_guard lock(state.migrated_mutex);
    migrated = state.migrated;
  }
  std::optional<std::filesystem::path> roots_file;
  {
    std::lock_guard lock(state.roots_file_mutex);
    roots_file = state.roots_file;
  }
  // The directory test is repeated under the lock, since the folder can change after the caller's
  // own test.
  if (!is_directory(folder_path)) return make_error(kNotADirectory);
  std::filesystem::path root = canonical(folder_path).value_or(std::filesystem::path(folder_path));
  TAVRIN_TRY_VOID(authorize_or_register_folder(state.roots, migrated, roots_file, root));
  return root;
}

}  // namespace

Result<void> start_folder_watcher(const std::string& workspace_id, const std::string& folder_path,
                                  desktop::AppHandle& app, FolderWatcherState& watchers,
                                  AllowedFolderRootsState& roots) {
  log(app, "info", "Starting folder watcher for workspace " + workspace_id, folder_path);
  // This early test lets the failure be logged as a start failure before any root lock is taken.
  if (!is_directory(folder_path)) {
    log(app, "error", "Failed to start folder watcher for workspace " + workspace_id, std::string(kNotADirectory));
    return make_error(kNotADirectory);
  }

  auto authorized = authorize_watch_root(folder_path, roots);
  if (!authorized) {
    log(app, "error", "Refused folder watcher for workspace " + workspace_id, authorized.error().message);
    return std::move(authorized).error();
  }
  std::filesystem::path root = std::move(authorized).value();

  if (!same_components(root, folder_path)) {
    log(app, "info", "Resolved watcher path for workspace " + workspace_id,
        "raw=" + utf8::lossy(folder_path) + " canonical=" + text_of(root));
  }

  FolderEventsContext context{&app, workspace_id, root};
  auto created = fs_watch::create_debounced_watcher(
      kDebounceTimeout, kDebounceTick,
      [context = std::move(context)](const fs_watch::EventBatch& batch) { on_folder_events(context, batch); });
  // A failure here returns before anything is stored, so the map keeps any handle the workspace
  // already had.
  if (!created) return std::move(created).error();
  FolderWatcherHandle handle{std::move(created).value()};

  if (auto watched = handle.watcher->watch(root, true); !watched) {
    log(app, "error", "Failed to watch folder for workspace " + workspace_id, watched.error().message);
    // Returning here destroys the local handle, which stops the new watcher; an older handle in
    // the map stays.
    return std::move(watched).error();
  }
  handle.watcher->register_tree(root, true);

  std::lock_guard lock(watchers.mutex);
  // Assigning over an older handle of the same workspace drops it here, under
  // the lock, which stops it.
  watchers.watchers.insert_or_assign(workspace_id, std::move(handle));
  return {};
}

Result<void> stop_folder_watcher(const std::string& workspace_id, desktop::AppHandle& app,
                                 FolderWatcherState& watchers) {
  log(app, "info", "Stopping folder watcher for workspace " + workspace_id);
  std::lock_guard lock(watchers.mutex);
  // Erasing an unknown id does nothing and still succeeds; the erased handle is destroyed under
  // the lock, which stops its watch.
  watchers.watchers.erase(workspace_id);
  return {};
}

void on_folder_events(const FolderEventsContext& context, const fs_watch::EventBatch& batch) {
  desktop::AppHandle& app = *context.app;
  // A batch holds either watcher errors or events, never both; each error is logged and emitted
  // with the watched root as the folder path.
  if (const auto* errors = std::get_if<std::vector<fs_watch::WatchError>>(&batch)) {
    for (const auto& error : *errors) {
      std::string text = error.text();
      log(app, "error", "Native watcher error for workspace " + context.workspace_id, text);
      FolderSyncError payload{context.workspace_id, std::move(text), text_of(context.root)};
      app.emit_all("tavrin-folder-sync-error", to_json_text(payload.to_json()));
    }
    return;
  }
  const auto& events = std::get<std::vector<fs_watch::Event>>(batch);
  for (const auto& entry : collect_folder_sync_changes(context.workspace_id, context.root, events)) {
    log(app, "info", "Folder watcher event for workspace " + context.workspace_id, folder_sync_log_detail(entry));
    app.emit_all("tavrin-folder-sync-change", to_json_text(entry.change.to_json()));
  }
}

void add_folder_watcher_commands(std::vector<CommandRow>& rows) {
  // Both commands run on the UI thread, read their text arguments, pass any error straight back
  // and answer null on success.
  rows.push_back({"tauri_start_folder_watcher", RunsOn::ui, [](CommandCall& call) -> Answer {
                    auto workspace_id = TAVRIN_TRY(call.args.text("workspaceId"));
                    auto folder_path = TAVRIN_TRY(call.args.text("folderPath"));
                    TAVRIN_TRY_VOID(start_folder_watcher(workspace_id, folder_path, call.app,
                                                         call.app.state<FolderWatcherState>(),
                                                         call.app.state<AllowedFolderRootsState>()));
                    return answer_null();
                  }});
  rows.push_back({"tauri_stop_folder_watcher", RunsOn::ui, [](CommandCall& call) -> Answer {
                    auto workspace_id = TAVRIN_TRY(call.args.text("workspaceId"));
                    TAVRIN_TRY_VOID(stop_folder_watcher(workspace_id, call.app, call.app.state<FolderWatcherState>()));
                    return answer_null();
                  }});
}

}  // namespace tavrin::services
