// The confirmation dialog: a modal GtkMessageDialog run on the user-interface
// thread. The caller blocks: on the UI thread through the dialog's own modal
// loop, elsewhere by waiting for the UI thread's answer.

#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/gtk/gtk_owned.h"

namespace tavrin::desktop {
namespace {

constexpr int kCancelResponse = 1000;
constexpr int kConfirmResponse = 1001;

bool run_confirm_dialog(const std::string& title, const std::string& message, const std::string& cancel_label,
                        const std::string& confirm_label) {
  const DestroyedWidget owned(
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str()));
  if (!owned) return false;
  GtkDialog* dialog = GTK_DIALOG(owned.get());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-warning");
  gtk_dialog_add_button(dialog, cancel_label.c_str(), kCancelResponse);
  gtk_dialog_add_button(dialog, confirm_label.c_str(), kConfirmResponse);
  gtk_dialog_set_default_response(dialog, kCancelResponse);
  if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(dialog, kCancelResponse)) gtk_widget_grab_focus(cancel);
  const int response = gtk_dialog_run(dialog);
  // The choice is the chosen button's text, so that two equal labels both
  // confirm; Escape and the close box answer GTK_RESPONSE_DELETE_EVENT.
  const std::string* chosen = response == kCancelResponse    ? &cancel_label
                              : response == kConfirmResponse ? &confirm_label
                                                             : nullptr;
  return chosen != nullptr && *chosen == confirm_label;
}

}  // namespace

bool GtkApp::show_confirm_dialog(const ConfirmDialogTexts& texts) {
  return run_on_ui([&]() -> bool {
    if (!scripted_dialog_answers.empty()) {
      auto answer = scripted_dialog_answers.front();
      scripted_dialog_answers.pop_front();
      return answer && *answer == texts.confirm_label;
    }
    return run_confirm_dialog(texts.title, texts.message, texts.cancel_label, texts.confirm_label);
  });
}

}  // namespace tavrin::desktop
