// The client's answers to a quit request, and the relaunch.

#include "shell/quit_flow.h"
#include "shell/shell_commands.h"

namespace tavrin::shell {

using namespace services;

// Adds the three quit commands, all run on the user-interface thread.
void add_quit_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_confirm_quit", RunsOn::ui, [](CommandCall& call) -> Answer {
                    // Exits at once with code 0 and does not consult QuitState.
                    call.app.request_exit(0);
                    return answer_null();
                  }});
  rows.push_back({"tauri_confirm_quit_with_unsaved_edits", RunsOn::ui, [](CommandCall& call) -> Answer {
                    desktop::ConfirmDialogTexts texts;
                    // Any missing text fails the command before a dialog opens.
                    texts.title = TAVRIN_TRY(call.args.text("title"));
                    texts.message = TAVRIN_TRY(call.args.text("message"));
                    texts.confirm_label = TAVRIN_TRY(call.args.text("quitLabel"));
                    texts.cancel_label = TAVRIN_TRY(call.args.text("cancelLabel"));
                    // Answers confirm_pending_quit's result, which is true while the program is
                    // exiting.
                    return answer_bool(confirm_pending_quit(call.app, texts));
                  }});
  rows.push_back({"tauri_relaunch_app", RunsOn::ui, [](CommandCall& call) -> Answer {
                    // restart ends this process, so the answer below is never sent.
                    call.app.restart();
                    return answer_null();  // not reached: the process has ended
                  }});
}

}  // namespace tavrin::shell
