#pragma once
// Which changes in a watched workspace folder the client hears about: the
// object files below "objects", the object-types file at the top and the
// Markdown files below "markdown", each turned into a folder-sync change.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/fs_watch/fs_watch.h"

namespace tavrin::services {

enum class FolderSyncKind { object, object_types, markdown };
enum class FolderSyncAction { upsert, remove };

std::string_view folder_sync_kind_text(FolderSyncKind kind);
std::string_view folder_sync_action_text(FolderSyncAction action);

struct FolderSyncChange {
  std::string workspace_id;
  FolderSyncKind kind = FolderSyncKind::object;
  FolderSyncAction action = FolderSyncAction::upsert;
  std::optional<std::string> object_id;
  std::optional<std::string> relative_path;

  Json to_json() const;
};

struct FolderSyncError {
  std::string workspace_id;
  std::string error;
  std::string folder_path;

  Json to_json() const;
};

// The action a watcher event of this kind stands for; none for the kinds the
// client does not care about (plain reads and opens, unknown kinds).
std::optional<FolderSyncAction> folder_sync_action_for(const fs_watch::EventKind& kind);

// The components of a relative path, in order, each as text (lossily). A root,
// current-folder or parent component reads "/", "." or "..".
std::vector<std::string> path_components_lossy(const std::filesystem::path& relative);

struct ClassifiedPath {
  FolderSyncKind kind;
  std::optional<std::string> object_id;
  std::optional<std::string> relative_path;
};
// Classifies the components below the root; none for paths outside the
// folder format.
std::optional<ClassifiedPath> classify_components(const std::vector<std::string>& components);

struct FolderSyncEntry {
  FolderSyncChange change;
  std::filesystem::path path;  // the absolute path whose occurrence produced it
};

// The distinct changes of one batch, in the order of their first occurrence.
std::vector<FolderSyncEntry> collect_folder_sync_changes(const std::string& workspace_id,
                                                         const std::filesystem::path& root,
                                                         const std::vector<fs_watch::Event>& events);

// The detail text of the log entry for one change.
std::string folder_sync_log_detail(const FolderSyncEntry& entry);

}  // namespace tavrin::services
