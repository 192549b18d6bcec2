#pragma once
// Localisable menu label texts, by label key.

#include <map>
#include <mutex>
#include <string>

namespace tavrin::shell {

// Ordered by key, byte-wise ascending.
using MenuLabelMap = std::map<std::string, std::string>;

// The 25 label keys with their default texts.
const MenuLabelMap& default_menu_labels();

struct MenuLabelsState {
  std::mutex mutex;
  MenuLabelMap labels = default_menu_labels();
};

}  // namespace tavrin::shell
