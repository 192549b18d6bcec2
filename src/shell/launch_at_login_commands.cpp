// The client's launch-at-login commands; they run on the workers.

#include "shell/shell_commands.h"
#include "shell/launch_at_login.h"

namespace tavrin::shell {

using namespace services;

// Adds the three launch-at-login commands, each run as a task; the two that set or read the state
// also re-sync the tray check mark, so tray and client agree.
void add_autostart_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_set_autostart", RunsOn::task, [](CommandCall& call) -> Answer {
                    const bool enable = TAVRIN_TRY(call.args.boolean("enable"));
                    const auto status = TAVRIN_TRY(shell::set_autostart_enabled(call.app, enable));
                    // The check mark follows the status read back after the change, not the
                    // requested value; a successful set answers null.
                    shell::sync_tray_autostart_item(call.app, status == shell::AutostartStatus::enabled);
                    return answer_null();
                  }});
  rows.push_back({"tauri_get_autostart", RunsOn::task, [](CommandCall& call) -> Answer {
                    const auto status = TAVRIN_TRY(shell::autostart_status(call.app));
                    const bool enabled = status == shell::AutostartStatus::enabled;
                    // A plain read also corrects a tray check mark that drifted from the
                    // registration.
                    shell::sync_tray_autostart_item(call.app, enabled);
                    return answer_bool(enabled);
                  }});
  rows.push_back({"tauri_get_autostart_status", RunsOn::task, [](CommandCall& call) -> Answer {
                    const auto status = TAVRIN_TRY(shell::autostart_status(call.app));
                    // Answers the status word as a JSON string; autostart_status only yields
                    // enabled or notRegistered.
                    return answer_json(Json(std::string(shell::autostart_status_text(status))));
                  }});
}

}  // namespace tavrin::shell
