// Window commands without an effect on this desktop: vibrancy and the system's
// login-items settings page.

#include "services/commands/commands.h"

namespace tavrin::services {

void add_window_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_set_vibrancy", RunsOn::ui, [](CommandCall& call) -> Answer {
                    TAVRIN_TRY(call.args.boolean("enabled"));
                    TAVRIN_TRY(call.window());
                    return answer_null();
                  }});
  rows.push_back({"tauri_open_login_items_settings", RunsOn::task,
                  [](CommandCall&) -> Answer { return answer_null(); }});
}

}  // namespace tavrin::services
