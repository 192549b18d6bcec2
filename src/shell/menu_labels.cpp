/*
 * Holds the default menu label texts and turns client or file input into a complete label map by
 * laying accepted texts over those defaults. The map is written to menu-labels.json in a fixed
 * pretty-printed form, and read back by a parser that accepts only an object of strings. A merged
 * map always holds every default key and no other.
 */
#include "shell/menu_labels.h"

#include "platform/core/json.h"
#include "platform/core/utf8.h"

namespace tavrin::shell {

const MenuLabelMap& default_menu_labels() {
  // Built once on first use; a function-local static is initialised thread-safely, so concurrent
  // first calls share one map.
  static const MenuLabelMap labels = {
      {"file", "File"},
      {"edit", "Edit"},
      {"window", "Window"},
      {"settings", "Settings\xE2\x80\xA6"},
      {"newPage", "New Page"},
      {"bringAllToFront", "Bring All to Front"},
      {"newInboxNote", "New Inbox Note"},
      {"newNote", "New Note"},
      {"newTask", "New Task"},
      {"openTavrin", "Open Tavrin"},
      {"openAtLogin", "Open at Login"},
      {"quitTavrin", "Quit Tavrin"},
      {"about", "About Tavrin"},
      {"hide", "Hide Tavrin"},
      {"hideOthers", "Hide Others"},
      {"showAll", "Show All"},
      {"undo", "Undo"},
      {"redo", "Redo"},
      {"cut", "Cut"},
      {"copy", "Copy"},
      {"paste", "Paste"},
      {"selectAll", "Select All"},
      {"minimize", "Minimize"},
      {"zoom", "Zoom"},
      {"closeWindow", "Close Window"},
  };
  return labels;
}

namespace {
// Counted in Unicode scalar values, not bytes, so an 80-character label may take more than 80
// bytes.
constexpr std::size_t kMaxLabelScalars = 80;
}

MenuLabelMap merge_menu_labels(const std::vector<std::pair<std::string, std::string>>& received) {
  MenuLabelMap merged = default_menu_labels();
  for (const auto& [key, text] : received) {
    auto slot = merged.find(key);
    // Keys outside the defaults are dropped, so the map never grows beyond the default set.
    if (slot == merged.end()) continue;
    // Texts come from JSON and are valid UTF-8; anything else is not a label.
    if (!utf8::is_valid(text)) continue;
    const std::string_view trimmed = utf8::trim_white_space(text);
    // Example: "  Quit  " becomes "Quit"; a text of only spaces trims to empty and keeps the
    // default.
    if (trimmed.empty() || utf8::count_scalars(trimmed) > kMaxLabelScalars) continue;
    // A later pair with the same key overwrites an earlier one.
    slot->second = std::string(trimmed);
  }
  return merged;
}

std::string menu_label(const MenuLabelMap& labels, std::string_view key) {
  auto it = labels.find(std::string(key));
  return it == labels.end() ? std::string() : it->second;
}

std::optional<std::filesystem::path> menu_labels_path(const desktop::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "menu-labels.json";
}

std::string menu_labels_file_text(const MenuLabelMap& labels) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, text] : labels) {
    // Each separator goes before its entry, so there is no trailing comma; one pair gives "{", a
    // line with the pair indented two spaces, then "}" on its own line, and an empty map gives
    // "{}".
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json_quote(key);
    out += ": ";
    out += json_quote(text);
  }
  out += first ? "}" : "\n}";
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_menu_labels_file(std::string_view text) {
  // Parsed without exceptions: a syntax error yields a discarded value instead of throwing.
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& [key, value] : parsed.items()) {
    // One non-string value rejects the whole file, not just that entry.
    if (!value.is_string()) return std::nullopt;
    pairs.emplace_back(key, value.get<std::string>());
  }
  return pairs;
}

}  // namespace tavrin::shell
