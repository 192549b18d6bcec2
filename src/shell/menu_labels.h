#pragma once
// Localisable menu label texts, by label key.

#include <cstddef>
#include <map>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/app.h"

namespace tavrin::shell {

// Ordered by key, byte-wise ascending.
using MenuLabelMap = std::map<std::string, std::string>;

// What a read of menu-labels.json takes in at most: 25 labels of at most 80
// characters need a few KiB; a larger file reads as an unreadable one.
inline constexpr std::size_t kMenuLabelsMaxBytes = 1u << 20;

// The 25 label keys with their default texts.
const MenuLabelMap& default_menu_labels();

// Labels received from the client (or read back from menu-labels.json) laid
// over the defaults: each text trimmed of white space and taken when it is not
// empty, at most 80 characters long and under one of the 25 keys. Every other
// key keeps its default text, whatever the labels were before.
MenuLabelMap merge_menu_labels(const std::vector<std::pair<std::string, std::string>>& received);

// The key's text; empty when the map lacks the key.
std::string menu_label(const MenuLabelMap& labels, std::string_view key);

// menu-labels.json in the application-data folder; none when that folder is unknown.
std::optional<std::filesystem::path> menu_labels_path(const desktop::AppHandle& app);

// The file's form: pretty-printed with two spaces, keys ascending, no final line feed.
std::string menu_labels_file_text(const MenuLabelMap& labels);
// The saved object's pairs when the text is exactly one JSON object whose
// values are all strings (a repeated key: the last one); none otherwise.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_menu_labels_file(std::string_view text);

struct MenuLabelsState {
  std::mutex mutex;
  MenuLabelMap labels = default_menu_labels();
};

}  // namespace tavrin::shell
