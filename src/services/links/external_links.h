#pragma once
// Opening links outside the program: web, mail and telephone links with the
// desktop's default handler or with one detected browser, and links of other
// schemes with their registered application after the user's confirmation.
// A URL always leaves as the parser's serialisation, as one argument that no
// shell parses.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::services {

struct InstalledBrowser {
  std::string id;
  std::string label;
  std::string open_with;  // the executable's file name; the client sends it back as `app`
};

// The folders of a search path: split at ":", empty entries skipped.
std::vector<std::string> split_search_path(std::string_view value);

// The candidates found in the folders of `search_path` (none: PATH is unset),
// each at most once, in candidate order. `exists` tells whether something is
// at a path, links followed.
std::vector<InstalledBrowser> detect_installed_browsers_in(
    std::optional<std::string_view> search_path, const std::function<bool(const std::filesystem::path&)>& exists);
// The same over the environment's PATH and the file system, afresh each call.
std::vector<InstalledBrowser> detect_installed_browsers();

// Compact JSON array of {"id","label","open_with"}.
std::string installed_browsers_json(const std::vector<InstalledBrowser>& browsers);

// Hands a URL to the desktop's default handler for its scheme; does not wait
// for the handling application.
Result<void> open_with_default_handler(const std::string& url);

}  // namespace tavrin::services
