#pragma once
// Watching a workspace folder so that changes made outside the client reach
// it as "tavrin-folder-sync-change" events.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/result.h"
#include "platform/desktop/app.h"
#include "platform/fs_watch/fs_watch.h"
#include "services/files/allowed_roots.h"

namespace tavrin::services {

// One running watch. Destroying it stops the watch without waiting for its
// threads; a batch that was already due may still be handled after that.
struct FolderWatcherHandle {
  std::unique_ptr<fs_watch::DebouncedWatcher> watcher;
};

// The running watchers by workspace id (exact text).
struct FolderWatcherState {
  std::mutex mutex;
  std::map<std::string, FolderWatcherHandle> watchers;
};

// What the debounce thread needs to turn a batch into events; it owns copies
// so that nothing refers to the command's arguments after it answered.
struct FolderEventsContext {
  desktop::AppHandle* app = nullptr;
  std::string workspace_id;
  std::filesystem::path root;
};

Result<void> start_folder_watcher(const std::string& workspace_id, const std::string& folder_path,
                                  desktop::AppHandle& app, FolderWatcherState& watchers,
                                  AllowedFolderRootsState& roots);
Result<void> stop_folder_watcher(const std::string& workspace_id, desktop::AppHandle& app,
                                 FolderWatcherState& watchers);

// Logs and emits one batch: each error as "tavrin-folder-sync-error", each
// distinct change in the folder format as "tavrin-folder-sync-change".
void on_folder_events(const FolderEventsContext& context, const fs_watch::EventBatch& batch);

}  // namespace tavrin::services
