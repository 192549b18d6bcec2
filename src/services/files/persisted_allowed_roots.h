#pragma once
// allowed-folder-roots.json: the stored form of the allowed folder roots.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::services {

// What a read of the file takes in at most: room for thousands of the
// longest paths; a larger file reads as an unreadable one.
inline constexpr std::size_t kPersistedAllowedRootsMaxBytes = 16u << 20;

struct PersistedAllowedRoots {
  bool migrated = false;
  std::vector<std::string> roots;
};

// Reads either {"migrated": bool, "roots": [text...]} (both keys optional,
// other keys skipped, a repeated known key refused) or [migrated, roots]
// (trailing elements optional, a third refused). Anything else, a null in
// place of a field, or text after the value is an error.
Result<PersistedAllowedRoots> parse_persisted_allowed_roots(std::string_view text);

// Two-space indented JSON, `migrated` then `roots`, no final newline.
std::string format_persisted_allowed_roots(const PersistedAllowedRoots& record);

}  // namespace tavrin::services
