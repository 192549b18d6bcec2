#pragma once
// The commands the shell serves: those of the desktop services and the shell's
// own (quit flow, menu labels, launch at login, printing). Each shell module
// contributes its rows.

#include "services/commands/dispatcher.h"

namespace tavrin::shell {

void add_quit_commands(services::CommandTable& rows);  // the client's answers to a quit request, relaunch
void add_menu_label_commands(services::CommandTable& rows);  // the client's translated menu labels
void add_autostart_commands(services::CommandTable& rows);  // launch at login
void add_print_commands(services::CommandTable& rows);  // printing the main window's page

// Every command of the program, looked up by the dispatcher.
const services::CommandTable& program_command_table();

}  // namespace tavrin::shell
