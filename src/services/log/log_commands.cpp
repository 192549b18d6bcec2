// The client's two commands on the diagnostics log: reading it back and
// adding an entry of its own.

#include "services/commands/commands.h"
#include "diagnostics/native_log.h"
#include "diagnostics/web_log.h"

namespace tavrin::services {

void add_log_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_get_desktop_native_logs", RunsOn::ui, [](CommandCall& call) -> Answer {
                    return diagnostics::native_logs_json(call.app);
                  }});
  rows.push_back({"tauri_append_desktop_native_log", RunsOn::ui, [](CommandCall& call) -> Answer {
                    auto level = TAVRIN_TRY(call.args.text("level"));
                    auto area = TAVRIN_TRY(call.args.text("area"));
                    auto message = TAVRIN_TRY(call.args.text("message"));
                    auto detail = TAVRIN_TRY(call.args.optional_text("detail"));
                    diagnostics::append_web_native_log(call.app, level, area, message, detail);
                    return answer_null();
                  }});
}

}  // namespace tavrin::services
