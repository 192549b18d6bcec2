// Printing the main window's page.

#include "services/commands.h"
#include "shell/native_log.h"
#include "shell/print_throttle.h"

namespace tavrin::services {

void add_print_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_print_webview", RunsOn::task, [](CommandCall& call) -> Answer {
                    static shell::PrintThrottle throttle;
                    auto window = TAVRIN_TRY(call.window());
                    if (window->label() != "main") return make_error("Printing is only available from the main window.");
                    if (!throttle.try_accept(shell::unix_time_ms())) return answer_null();
                    TAVRIN_TRY_VOID(window->print());
                    return answer_null();
                  }});
}

}  // namespace tavrin::services
