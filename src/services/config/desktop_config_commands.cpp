/*
 * Registers the three desktop-config commands, all on the UI thread; the set command needs that
 * thread because it may show the confirmation dialog.
 */
#include "services/commands/commands.h"
#include "services/config/desktop_config.h"
#include "services/config/runtime_info.h"

namespace tavrin::services {
namespace {

Answer set_api_url(CommandCall& call) {
  // A missing or null apiUrl gives none, which clears the override; a value of another kind fails
  // with the invalid-arguments error.
  auto api_url = TAVRIN_TRY(call.args.optional_text("apiUrl"));
  TAVRIN_TRY_VOID(set_desktop_api_url(call.app, api_url));
  return answer_null();
}

}  // namespace

void add_desktop_config_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_get_desktop_config", RunsOn::ui, [](CommandCall& call) -> Answer {
                    auto status = TAVRIN_TRY(load_desktop_config(call.app));
                    return desktop_config_status_json(status);
                  }});
  rows.push_back({"tauri_set_desktop_api_url", RunsOn::ui, set_api_url});
  rows.push_back({"tauri_get_desktop_runtime_info", RunsOn::ui, [](CommandCall& call) -> Answer {
                    return desktop_runtime_info_json(desktop_runtime_info(call.app));
                  }});
}

}  // namespace tavrin::services
