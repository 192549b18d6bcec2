#pragma once
// Each module of the program contributes the rows of its commands.

#include <vector>

#include "services/commands/dispatcher.h"

namespace tavrin::services {

void add_window_commands(std::vector<CommandRow>& rows);  // vibrancy, login-items settings
void add_log_commands(std::vector<CommandRow>& rows);  // diagnostics log read-back and web entries
void add_file_commands(std::vector<CommandRow>& rows);  // the nine file commands of folder workspaces
void add_folder_root_commands(std::vector<CommandRow>& rows);  // folder picker, folder registration
void add_oauth_commands(std::vector<CommandRow>& rows);  // loopback sign-in listener
void add_secure_store_commands(std::vector<CommandRow>& rows);  // secure store over the Secret Service
void add_folder_watcher_commands(std::vector<CommandRow>& rows);  // start and stop watching a workspace folder
void add_desktop_config_commands(std::vector<CommandRow>& rows);  // config.json and runtime information
void add_external_link_commands(std::vector<CommandRow>& rows);  // links outside the program, detected browsers
void add_update_commands(std::vector<CommandRow>& rows);  // update check and install

}  // namespace tavrin::services
