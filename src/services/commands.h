#pragma once
// Each module of the program contributes the rows of its commands.

#include <vector>

#include "services/dispatcher.h"

namespace tavrin::services {

void add_window_commands(std::vector<CommandRow>& rows);  // vibrancy, login-items settings
void add_oauth_commands(std::vector<CommandRow>& rows);  // loopback sign-in listener

}  // namespace tavrin::services
