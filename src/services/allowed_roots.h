#pragma once
// The folders the user granted: the allowed folder roots and the path rules
// that confine every file command to them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"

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

// Succeeds when the folder lies inside a root; otherwise applies the
// sensitivity checks and, in the legacy mode, adds it to the roots (and saves
// them). The caller holds `roots_mutex`.
Result<void> authorize_or_register_folder(std::vector<std::filesystem::path>& roots, bool migrated,
                                          const std::optional<std::filesystem::path>& roots_file,
                                          const std::filesystem::path& folder);

}  // namespace tavrin::services
