#pragma once
// The folders the user granted: the allowed folder roots and the path rules
// that confine every file command to them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "services/files/persisted_allowed_roots.h"

namespace tavrin::services {

// Lock order: `roots` first, held for the whole guarded operation; under it
// `migrated`, then `roots_file`, each taken and released in turn.
struct AllowedFolderRootsState {
  std::mutex roots_mutex;
  std::vector<std::filesystem::path> roots;
  std::mutex migrated_mutex;
  bool migrated = false;
  std::mutex roots_file_mutex;
  std::optional<std::filesystem::path> roots_file;
};

inline constexpr std::string_view kRootsLockFailedText = "Failed to lock allowed folder roots";
inline constexpr std::string_view kOutsideRootsText =
    "Desktop file path is outside the selected Tavrin folder roots.";
inline constexpr std::string_view kTooBroadText =
    "This folder is too broad or sensitive to authorize without Tavrin's folder picker.";
inline constexpr std::string_view kNotFromPickerText =
    "This folder wasn't selected through Tavrin's folder picker, so it can't be used for local files. "
    "Open it with the folder picker to grant access.";
inline constexpr std::string_view kSelectedFolderMissingText =
    "Selected Tavrin folder could not be opened. Choose an existing folder.";
inline constexpr std::string_view kSelectedNotFolderText =
    "Selected Tavrin path is not a folder. Choose or create a folder, not a file.";

// The canonical form of a path; when it does not exist, the canonical form of
// its nearest existing ancestor with the missing components re-appended; the
// path unchanged when no ancestor can be canonicalised.
std::filesystem::path canonicalize_or_fallback(const std::filesystem::path& path);
// The same, but none where the path would come back unchanged. Such a path
// must match no root: on this system a root carries no prefix that would
// tell a canonical path from a raw one, so "/root/missing/../../etc" would
// otherwise pass a component comparison with "/root".
std::optional<std::filesystem::path> resolved_or_fallback(const std::filesystem::path& path);

bool is_inside_allowed_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);
// The comparison alone, for a path the caller has already resolved as far as
// it should be (a link's own place rather than its target).
bool is_resolved_path_inside(const std::filesystem::path& resolved, const std::vector<std::filesystem::path>& roots);
// The caller holds `roots_mutex`.
Result<void> authorize_path(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);
// As `authorize_path`, answering the checked (resolved) form of the path, the
// one the file operations then work on.
Result<std::filesystem::path> authorize_path_form(const std::filesystem::path& path,
                                                  const std::vector<std::filesystem::path>& roots);

// Lock steps in the binding order: `roots` (kept by the caller), then the two
// short reads under it.
Result<std::unique_lock<std::mutex>> lock_roots(AllowedFolderRootsState& state);
Result<bool> read_migrated(AllowedFolderRootsState& state);
// A lock that cannot be taken counts as an absent roots file.
std::optional<std::filesystem::path> copy_roots_file(AllowedFolderRootsState& state);

// Succeeds when the folder lies inside a root; otherwise applies the
// sensitivity checks and, in the legacy mode, adds it to the roots (and saves
// them). The caller holds `roots_mutex`.
Result<void> authorize_or_register_folder(std::vector<std::filesystem::path>& roots, bool migrated,
                                          const std::optional<std::filesystem::path>& roots_file,
                                          const std::filesystem::path& folder);

// The canonical folder for a text the picker or the client gave.
Result<std::filesystem::path> validate_selected_folder(const std::string& path_text);

// Saves the roots, ignoring every failure.
void persist_allowed_roots(const std::filesystem::path& roots_file, const std::vector<std::filesystem::path>& roots,
                           bool migrated);
// Creates the folder and replaces the file atomically, so that a crash in the
// middle never leaves a truncated record behind.
Result<void> write_persisted_allowed_roots(const std::filesystem::path& roots_file,
                                           const PersistedAllowedRoots& record);

}  // namespace tavrin::services
