/*
 * Builds the program's command table once, on first use: the service commands first, then the
 * shell's quit, menu label, autostart and print commands appended in that order.
 */
#include "shell/shell_commands.h"

namespace tavrin::shell {

const services::CommandTable& program_command_table() {
  static const services::CommandTable table = [] {
    services::CommandTable rows = services::service_command_table();
    add_quit_commands(rows);
    add_menu_label_commands(rows);
    add_autostart_commands(rows);
    add_print_commands(rows);
    return rows;
  }();
  return table;
}

}  // namespace tavrin::shell
