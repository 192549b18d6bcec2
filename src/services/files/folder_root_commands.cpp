// The two commands that grant access to a folder: the native folder picker
// and the registration the client makes with the picker's answer.

#include "platform/core/thread_pool.h"
#include "platform/core/utf8.h"
#include "services/files/allowed_roots.h"
#include "services/commands/commands.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

using std::filesystem::path;

constexpr std::string_view kPickerTitle = "Select Tavrin workspace folder";

// Adds the chosen folder under the roots lock. False when it cannot be used.
bool approve_chosen_folder(AllowedFolderRootsState& state, const std::string& chosen) {
  auto lock = lock_roots(state);
  if (!lock) return false;
  auto migrated = read_migrated(state);
  if (!migrated) return false;
  const auto roots_file = copy_roots_file(state);
  auto canonical = validate_selected_folder(chosen);
  if (!canonical) return false;
  bool known = false;
  for (const auto& root : state.roots) known = known || root == *canonical;
  if (!known) state.roots.push_back(*canonical);
  // Rewritten also when the folder was a root already.
  if (roots_file) persist_allowed_roots(*roots_file, state.roots, *migrated);
  return true;
}

Answer pick_folder(CommandCall& call) {
  auto& app = call.app;
  diagnostics::append_native_log_str(app, "info", "folder-picker", "Opening folder picker");
  auto window = call.window();
  // The dialog answers on the user-interface thread; no worker waits for it
  // and no lock is held while it is open.
  app.pick_folder(window ? window.value() : nullptr, std::string(kPickerTitle),
                  [&app, responder = call.take_responder()](std::optional<path> choice) mutable {
                    if (!choice) {
                      diagnostics::append_native_log_str(app, "info", "folder-picker", "Folder picker cancelled");
                      responder.send(answer_null());
                      return;
                    }
                    spawn_task([&app, responder = std::move(responder), chosen = utf8::lossy(choice->native())]() mutable {
                      if (approve_chosen_folder(app.state<AllowedFolderRootsState>(), chosen)) {
                        diagnostics::append_native_log_str(app, "info", "folder-picker", "Folder picker approved root", chosen);
                      } else {
                        diagnostics::append_native_log_str(app, "warn", "folder-picker",
                                                     "Folder picker returned an inaccessible root", chosen);
                      }
                      // The text as the dialog gave it: the register call that
                      // follows validates again and reports what is wrong.
                      responder.send(answer_json(Json(chosen)));
                    });
                  });
  return answer_null();  // not sent: the responder was taken
}

Answer register_allowed_folder_root(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const bool migrated = TAVRIN_TRY(read_migrated(state));
  const auto roots_file = copy_roots_file(state);
  const path canonical = TAVRIN_TRY(validate_selected_folder(path_text));
  TAVRIN_TRY_VOID(authorize_or_register_folder(state.roots, migrated, roots_file, canonical));
  return answer_null();
}

}  // namespace

void add_folder_root_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_pick_folder", RunsOn::task, pick_folder});
  rows.push_back({"tauri_register_allowed_folder_root", RunsOn::ui, [](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return register_allowed_folder_root(call.app.state<AllowedFolderRootsState>(), p);
                  }});
}

}  // namespace tavrin::services
