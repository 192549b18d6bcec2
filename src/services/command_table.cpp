/*
 * Assembles the command rows once, on the first call, by letting each module append its own rows
 * in the fixed order below.
 */
#include "services/commands.h"
#include "services/dispatcher.h"

namespace tavrin::services {

const std::vector<CommandRow>& command_table() {
  // A function-local static, so its first initialization is thread-safe and every later call gets
  // the same vector.
  static const std::vector<CommandRow> table = [] {
    std::vector<CommandRow> rows;
    add_window_commands(rows);
    add_log_commands(rows);
    add_file_commands(rows);
    add_folder_root_commands(rows);
    add_oauth_commands(rows);
    add_secure_store_commands(rows);
    add_folder_watcher_commands(rows);
    add_menu_label_commands(rows);
    add_autostart_commands(rows);
    add_print_commands(rows);
    return rows;
  }();
  return table;
}

}  // namespace tavrin::services
