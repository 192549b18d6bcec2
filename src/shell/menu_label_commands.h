#pragma once
// Loading the saved menu labels at start and changing them from the client.

#include "platform/desktop/app.h"
#include "shell/menu_labels.h"

namespace tavrin::shell {

// menu-labels.json merged over the defaults; the defaults alone when there is
// no folder or the file is missing or not an object of strings. Stores a copy
// in MenuLabelsState and answers it.
MenuLabelMap load_menu_labels(desktop::AppHandle& app);

// The body of tauri_set_menu_labels; on the user-interface thread.
Result<void> set_menu_labels(desktop::AppHandle& app, const std::vector<std::pair<std::string, std::string>>& received);

}  // namespace tavrin::shell
