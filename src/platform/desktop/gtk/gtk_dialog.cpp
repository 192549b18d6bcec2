// The native dialogs. The confirmation dialog: a modal GtkMessageDialog run on
// the user-interface thread. The caller blocks: on the UI thread through the
// dialog's own modal loop, elsewhere by waiting for the UI thread's answer.
// The folder picker: a GtkFileChooserNative that answers through its callback.

#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/gtk/gtk_owned.h"
#include "platform/glib/owned.h"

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

void GtkApp::pick_folder(WindowPtr parent, std::string title,
                         std::function<void(std::optional<std::filesystem::path>)> done) {
  post_to_ui([this, parent, title = std::move(title), done = std::move(done)]() mutable {
    if (!scripted_dialog_answers.empty()) {
      auto answer = scripted_dialog_answers.front();
      scripted_dialog_answers.pop_front();
      done(answer ? std::optional<std::filesystem::path>(*answer) : std::nullopt);
      return;
    }
    GtkWindow* owner = nullptr;
    if (auto* w = dynamic_cast<GtkWindowHandle*>(parent.get()); w != nullptr && w->widget != nullptr) {
      owner = GTK_WINDOW(w->widget);
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* callback = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
    g_object_set_data_full(G_OBJECT(dialog), "tavrin-done", callback, [](gpointer p) {
      delete static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(p);
    });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                       auto* cb = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(
                           g_object_get_data(G_OBJECT(d), "tavrin-done"));
                       std::optional<std::filesystem::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         if (file != nullptr) chosen = std::filesystem::path(file);
                       }
                       // The dialog's own reference, taken when it was made, goes now.
                       const glib::ObjectPtr<GtkFileChooserNative> dialog_ref(GTK_FILE_CHOOSER_NATIVE(d));
                       (*cb)(std::move(chosen));
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace tavrin::desktop
