/*
 * Turns a debounced batch of raw watcher events into the distinct folder-sync changes the client
 * cares about. folder_sync_action_for first maps each event kind to upsert or remove, or drops it.
 * Each path is then cut to its components below the watched root, and classify_components decides
 * its kind, object id and relative path. A set of change keys keeps only the first occurrence of
 * each change, and each entry carries both the change and the absolute path that
 * folder_sync_log_detail puts in the log line.
 */
#include "services/watcher/folder_sync_changes.h"

#include <algorithm>
#include <unordered_set>

#include "platform/core/utf8.h"
#include "platform/fs/path_components.h"

namespace tavrin::services {
namespace {

constexpr std::size_t kObjectIdLength = 36;
constexpr std::string_view kJsonSuffix = ".json";
constexpr std::string_view kManifest = ".manifest.json";

bool is_object_id_file_name(std::string_view name) {
  // A name qualifies only if it is exactly 41 bytes, 36 id characters plus .json, and each of the
  // 36 is a hex digit of either case or a hyphen; where the hyphens sit is not checked.
  if (name.size() != kObjectIdLength + kJsonSuffix.size() || !name.ends_with(kJsonSuffix)) return false;
  for (std::size_t i = 0; i < kObjectIdLength; ++i) {
    char c = name[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

std::string join_from_second(const std::vector<std::string>& components) {
  std::string out;
  for (std::size_t i = 1; i < components.size(); ++i) {
    if (i > 1) out += '/';
    out += components[i];
  }
  return out;
}

// Components of a path, the root ("/") first when there is one.
std::vector<std::string> components_of(const std::filesystem::path& path) {
  const auto split = fs::split_components(path.native());
  std::vector<std::string> out;
  out.reserve(split.parts.size() + 1);
  if (split.absolute) out.emplace_back("/");
  out.insert(out.end(), split.parts.begin(), split.parts.end());
  return out;
}

// The de-duplication key omits the workspace id, which is fixed within one batch, and the path, so
// two paths that classify to the same change count once. The action is part of the key, so an
// upsert and a remove of one file both survive.
struct ChangeKey {
  FolderSyncKind kind;
  FolderSyncAction action;
  std::optional<std::string> object_id;
  std::optional<std::string> relative_path;
  bool operator==(const ChangeKey&) const = default;
};
struct ChangeKeyHash {
  std::size_t operator()(const ChangeKey& k) const {
    // An absent text mixes in a fixed constant in place of a string hash.
    std::size_t h = static_cast<std::size_t>(k.kind) * 31 + static_cast<std::size_t>(k.action);
    auto mix = [&h](const std::optional<std::string>& s) {
      h = h * 1000003u ^ (s ? std::hash<std::string>{}(*s) : 0x9e3779b9u);
    };
    mix(k.object_id);
    mix(k.relative_path);
    return h;
  }
};

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view folder_sync_kind_text(FolderSyncKind kind) {
  switch (kind) {
    case FolderSyncKind::object:
      return "object";
    case FolderSyncKind::object_types:
      return "objectTypes";
    case FolderSyncKind::markdown:
      return "markdown";
  }
  // Reached only for a value outside the enumerators.
  return "object";
}

std::string_view folder_sync_action_text(FolderSyncAction action) {
  return action == FolderSyncAction::remove ? "remove" : "upsert";
}

Json FolderSyncChange::to_json() const {
  Json out = Json::object();
  out["workspaceId"] = workspace_id;
  out["kind"] = folder_sync_kind_text(kind);
  out["action"] = folder_sync_action_text(action);
  out["objectId"] = optional_text(object_id);
  out["relativePath"] = optional_text(relative_path);
  return out;
}

Json FolderSyncError::to_json() const {
  Json out = Json::object();
  out["workspaceId"] = workspace_id;
  out["error"] = error;
  out["folderPath"] = folder_path;
  return out;
}

std::optional<FolderSyncAction> folder_sync_action_for(const fs_watch::EventKind& kind) {
  using fs_watch::AccessKind;
  using fs_watch::AccessMode;
  using fs_watch::Kind;
  switch (kind.kind) {
    case Kind::create:
    case Kind::modify:
      return FolderSyncAction::upsert;
    case Kind::remove:
      return FolderSyncAction::remove;
    case Kind::access:
      // Access events count only when unspecified, or when they are a close of a file opened for
      // writing or in an unspecified mode; opens, reads and read-only closes are dropped.
      if (kind.access == AccessKind::any) return FolderSyncAction::upsert;
      if (kind.access == AccessKind::close && (kind.mode == AccessMode::any || kind.mode == AccessMode::write)) {
        return FolderSyncAction::upsert;
      }
      return std::nullopt;
    case Kind::any:
    case Kind::other:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> path_components_lossy(const std::filesystem::path& relative) {
  std::vector<std::string> out;
  for (const auto& part : components_of(relative)) out.push_back(utf8::lossy(part));
  return out;
}

std::optional<ClassifiedPath> classify_components(const std::vector<std::string>& c) {
  const std::size_t n = c.size();
  if (n == 1 && c[0] == "object-types.json") {
    return ClassifiedPath{FolderSyncKind::object_types, std::nullopt, std::nullopt};
  }
  // Below here a path needs a top folder and a file name; a file named exactly .manifest.json is
  // never reported, in any folder.
  if (n < 2 || c[n - 1] == kManifest) return std::nullopt;
  if (c[0] == "objects" && c[n - 1].ends_with(kJsonSuffix)) {
    std::optional<std::string> object_id;
    // An object id is taken only for a file directly in objects. Deeper files still report as
    // objects with only their relative path, as do direct files whose names are not ids.
    if (n == 2 && is_object_id_file_name(c[1])) object_id = c[1].substr(0, kObjectIdLength);
    return ClassifiedPath{FolderSyncKind::object, std::move(object_id), join_from_second(c)};
  }
  if (c[0] == "markdown" && c[n - 1].ends_with(".md")) {
    return ClassifiedPath{FolderSyncKind::markdown, std::nullopt, join_from_second(c)};
  }
  return std::nullopt;
}

std::vector<FolderSyncEntry> collect_folder_sync_changes(const std::string& workspace_id,
                                                         const std::filesystem::path& root,
                                                         const std::vector<fs_watch::Event>& events) {
  std::vector<FolderSyncEntry> entries;
  std::unordered_set<ChangeKey, ChangeKeyHash> seen;
  const auto root_parts = components_of(root);
  for (const auto& event : events) {
    auto action = folder_sync_action_for(event.kind);
    if (!action) continue;
    for (const auto& path : event.paths) {
      // The prefix is removed component by component, on bytes; the root
      // itself and paths beside it are skipped.
      auto parts = components_of(path);
      // Comparison is on the raw components before lossy conversion, so a root of /w accepts
      // /w/objects/a.json but skips /w itself and /wx/objects/a.json.
      if (parts.size() <= root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
        continue;
      }
      std::vector<std::string> rest;
      rest.reserve(parts.size() - root_parts.size());
      for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest.push_back(utf8::lossy(parts[i]));
      auto classified = classify_components(rest);
      if (!classified) continue;
      ChangeKey key{classified->kind, *action, classified->object_id, classified->relative_path};
      // A repeat is dropped, so the entry keeps the path of its first occurrence.
      if (!seen.insert(key).second) continue;
      entries.push_back({FolderSyncChange{workspace_id, classified->kind, *action, std::move(classified->object_id),
                                          std::move(classified->relative_path)},
                         path});
    }
  }
  return entries;
}

std::string folder_sync_log_detail(const FolderSyncEntry& entry) {
  const auto& change = entry.change;
  std::string detail = "action=";
  detail += folder_sync_action_text(change.action);
  detail += " kind=";
  detail += folder_sync_kind_text(change.kind);
  detail += " path=" + utf8::lossy(entry.path.native());
  detail += " object_id=" + change.object_id.value_or("-");
  detail += " relative_path=" + change.relative_path.value_or("-");
  return detail;
}

}  // namespace tavrin::services
