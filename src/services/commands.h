#pragma once
// Each module of the program contributes the rows of its commands.

#include <vector>

#include "services/dispatcher.h"

namespace tavrin::services {

void add_window_commands(std::vector<CommandRow>& rows);  // vibrancy, login-items settings
void add_secure_store_commands(std::vector<CommandRow>& rows);  // secure store over the Secret Service

}  // namespace tavrin::services
