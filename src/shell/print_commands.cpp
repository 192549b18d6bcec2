// Printing the main window's page.

#include "shell/shell_commands.h"
#include "diagnostics/native_log.h"
#include "shell/print_throttle.h"

namespace tavrin::shell {

using namespace services;

void add_print_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_print_webview", RunsOn::task, [](CommandCall& call) -> Answer {
                    static shell::PrintThrottle throttle;
                    auto window = TAVRIN_TRY(call.window());
                    if (window->label() != "main") return make_error("Printing is only available from the main window.");
                    if (!throttle.try_accept(diagnostics::unix_time_ms())) return answer_null();
                    TAVRIN_TRY_VOID(window->print());
                    return answer_null();
                  }});
}

}  // namespace tavrin::shell
