/*
 * Builds the services' command table once, on first use, from each module's rows in this order.
 * find_command returns the first row with a matching name, so an earlier row wins over a later
 * duplicate.
 */
#include "services/commands/commands.h"
#include "services/commands/dispatcher.h"

namespace tavrin::services {

const CommandTable& service_command_table() {
  static const CommandTable table = [] {
    CommandTable rows;
    add_window_commands(rows);
    add_log_commands(rows);
    add_file_commands(rows);
    add_folder_root_commands(rows);
    add_oauth_commands(rows);
    add_secure_store_commands(rows);
    add_folder_watcher_commands(rows);
    add_desktop_config_commands(rows);
    add_external_link_commands(rows);
    add_update_commands(rows);
    return rows;
  }();
  return table;
}

}  // namespace tavrin::services
