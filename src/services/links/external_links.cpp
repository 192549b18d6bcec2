/*
 * Finds which of a fixed set of browsers has an executable in a PATH folder, serialises that list
 * for the client, and forwards default-handler opens to the launcher. Detection takes the search
 * path and the existence test as arguments, and detect_installed_browsers binds them to the
 * environment and the file system.
 */
#include "services/links/external_links.h"

#include <array>
#include <cstdlib>

#include "platform/core/json.h"
#include "platform/fs/fs.h"
#include "platform/launcher/launcher.h"

namespace tavrin::services {
namespace {

// The order here is the order of the results.
const std::array<InstalledBrowser, 5> kCandidates = {{
    {"edge", "Microsoft Edge", "microsoft-edge"},
    {"chrome", "Google Chrome", "google-chrome"},
    {"firefox", "Firefox", "firefox"},
    {"brave", "Brave", "brave-browser"},
    {"vivaldi", "Vivaldi", "vivaldi"},
}};

}  // namespace

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = value.find(':', start);
    // Example: "/usr/bin::/bin" yields "/usr/bin" and "/bin"; a leading, doubled or trailing colon
    // gives an empty piece, which is dropped.
    const std::string_view folder = value.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) return folders;
    start = colon + 1;
  }
}

std::vector<InstalledBrowser> detect_installed_browsers_in(
    std::optional<std::string_view> search_path, const std::function<bool(const std::filesystem::path&)>& exists) {
  std::vector<InstalledBrowser> found;
  if (!search_path) return found;
  const auto folders = split_search_path(*search_path);
  for (const auto& candidate : kCandidates) {
    for (const auto& folder : folders) {
      // The first folder holding the executable is enough; the break keeps each candidate to one
      // entry.
      if (exists(std::filesystem::path(folder) / candidate.open_with)) {
        found.push_back(candidate);
        break;
      }
    }
  }
  return found;
}

std::vector<InstalledBrowser> detect_installed_browsers() {
  const char* value = std::getenv("PATH");
  return detect_installed_browsers_in(value ? std::optional<std::string_view>(value) : std::nullopt,
                                      [](const std::filesystem::path& p) { return fs::file_info(p, true).ok(); });
}

std::string installed_browsers_json(const std::vector<InstalledBrowser>& browsers) {
  Json list = Json::array();
  for (const auto& b : browsers) list.push_back(Json{{"id", b.id}, {"label", b.label}, {"open_with", b.open_with}});
  return to_json_text(list);
}

Result<void> open_with_default_handler(const std::string& url) { return launcher::open_with_default_handler(url); }

}  // namespace tavrin::services
