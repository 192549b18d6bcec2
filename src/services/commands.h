#pragma once
// Each module of the program contributes the rows of its commands.

#include <vector>

#include "services/dispatcher.h"

namespace tavrin::services {

void add_window_commands(std::vector<CommandRow>& rows);  // vibrancy, login-items settings
void add_folder_watcher_commands(std::vector<CommandRow>& rows);  // start and stop watching a workspace folder

}  // namespace tavrin::services
