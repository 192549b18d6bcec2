/*
 * Finds the GTK dialogs that are visible and mapped, describes them, and answers them by acting as
 * a user would. It clicks an action button found by walking the dialog's widget tree, sends
 * synthetic Escape key events, or delivers a delete event. A file-chooser press first selects the
 * path, then clicks from a 20 ms timer once the chooser reports that path. Everything runs on the
 * GTK main loop.
 */
#include "platform/desktop/gtk/automation_dialogs.h"

#include <gtk/gtk.h>

#include <vector>

#include "platform/glib/owned.h"

namespace tavrin::desktop {
namespace {

// A dialog counts only when it is both visible and mapped, so one that is hidden or not yet on
// screen is neither described nor acted on.
std::vector<GtkDialog*> shown_dialogs() {
  std::vector<GtkDialog*> found;
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget)) {
      found.push_back(GTK_DIALOG(widget));
    }
  }
  return found;
}

// A button with a response id is taken and not searched further. Other containers are walked depth
// first, so buttons come in container order.
void collect_action_buttons(GtkDialog* dialog, GtkWidget* widget, std::vector<GtkButton*>& out) {
  if (GTK_IS_BUTTON(widget) && gtk_dialog_get_response_for_widget(dialog, widget) != GTK_RESPONSE_NONE) {
    out.push_back(GTK_BUTTON(widget));
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collect_action_buttons(dialog, GTK_WIDGET(c->data), out);
}

std::vector<GtkButton*> action_buttons(GtkDialog* dialog) {
  std::vector<GtkButton*> buttons;
  collect_action_buttons(dialog, GTK_WIDGET(dialog), buttons);
  return buttons;
}

// For example, with underlines on, "_Save" gives "Save" and "a__b" gives "a_b": an underscore is
// dropped unless another one follows it.
std::string button_label(GtkButton* button) {
  const char* label = gtk_button_get_label(button);
  if (label == nullptr) return {};
  // Mnemonic underscores are not part of what the user reads.
  std::string text;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '_' && gtk_button_get_use_underline(button) && p[1] != '_') continue;
    text.push_back(*p);
  }
  return text;
}

// Hands the dialog an event as the display would deliver it, so that the
// dialog's own key bindings and delete handling decide what it means.
void deliver_event(GtkWidget* dialog, GdkEvent* event) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  // The event holds its own window reference, which is dropped when the event is freed.
  event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
}

// The hardware keycode is the first keymap entry for Escape, or 0 when none is found. The device
// is set only when the seat has a keyboard.
void press_escape(GtkWidget* dialog) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
  guint16 keycode = 0;
  g_autofree GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &count) &&
      count > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    // The first event may end the dialog's loop and destroy its window.
    if (gtk_widget_get_window(dialog) == nullptr || !gtk_widget_get_visible(dialog)) break;
    g_autoptr(GdkEvent) event = gdk_event_new(type);
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    event->key.hardware_keycode = keycode;
    if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
    deliver_event(dialog, event);
  }
}

// A file chooser loads a folder before it shows it as chosen; the button is
// pressed once the chooser has taken the path, as a user would wait for it.
void choose_then_click(GtkFileChooser* chooser, const std::string& path, GtkButton* button) {
  // Pending holds references, so the chooser and button outlive the dialog if it closes before the
  // timer fires. 500 polls at 20 ms give about 10 seconds before it clicks anyway.
  struct Pending {
    glib::ObjectPtr<GtkFileChooser> chooser;
    glib::ObjectPtr<GtkButton> button;
    std::string path;
    int polls_left;
  };
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
  auto poll = +[](gpointer data) -> gboolean {
    auto* pending = static_cast<Pending*>(data);
    GtkFileChooser* shown = pending->chooser.get();
    g_autofree gchar* current = gtk_file_chooser_get_action(shown) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    ? gtk_file_chooser_get_current_folder(shown)
                                    : gtk_file_chooser_get_filename(shown);
    const bool taken = current != nullptr && pending->path == current;
    if (!taken && --pending->polls_left > 0) return G_SOURCE_CONTINUE;
    // No click happens when the chooser was hidden in the meantime.
    if (gtk_widget_get_visible(GTK_WIDGET(shown))) gtk_button_clicked(pending->button.get());
    return G_SOURCE_REMOVE;
  };
  auto* pending = new Pending{glib::ObjectPtr<GtkFileChooser>(GTK_FILE_CHOOSER(g_object_ref(chooser))),
                              glib::ObjectPtr<GtkButton>(GTK_BUTTON(g_object_ref(button))), path, 500};
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, poll, pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace

Json describe_shown_dialogs() {
  Json list = Json::array();
  for (GtkDialog* dialog : shown_dialogs()) {
    GtkWindow* window = GTK_WINDOW(dialog);
    Json buttons = Json::array();
    for (GtkButton* b : action_buttons(dialog)) buttons.push_back(button_label(b));
    // "default" is null unless the default widget is a button.
    GtkWidget* default_widget = gtk_window_get_default_widget(window);
    const char* title = gtk_window_get_title(window);
    Json item{{"title", title != nullptr ? title : ""},
              {"buttons", buttons},
              {"default", default_widget != nullptr && GTK_IS_BUTTON(default_widget)
                              ? Json(button_label(GTK_BUTTON(default_widget)))
                              : Json()},
              {"modal", static_cast<bool>(gtk_window_get_modal(window))},
              {"owned", gtk_window_get_transient_for(window) != nullptr},
              {"kind", GTK_IS_MESSAGE_DIALOG(dialog)       ? "message"
                       : GTK_IS_FILE_CHOOSER_DIALOG(dialog) ? "file-chooser"
                                                             : "dialog"}};
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      g_autofree gchar* text = nullptr;
      GtkMessageType type = GTK_MESSAGE_OTHER;
      // Only message dialogs carry message text and a warning flag; warning is true only for
      // GTK_MESSAGE_WARNING.
      g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
      item["message"] = text != nullptr ? text : "";
      item["warning"] = type == GTK_MESSAGE_WARNING;
    }
    list.push_back(std::move(item));
  }
  return list;
}

Result<void> act_on_dialog(const Json& request) {
  auto dialogs = shown_dialogs();
  if (dialogs.empty()) return make_error("no dialog is shown");
  // Acts on the last dialog in GTK's toplevel list.
  GtkDialog* dialog = dialogs.back();
  const std::string action = request.value("action", std::string());
  if (action == "press") {
    const std::string label = request.value("label", std::string());
    for (GtkButton* button : action_buttons(dialog)) {
      // Labels are compared after underscores are stripped, so "Save" matches a "_Save" button;
      // the first match wins.
      if (button_label(button) != label) continue;
      // path is used only for file choosers. Success is returned before the delayed click happens.
      if (request.contains("path") && GTK_IS_FILE_CHOOSER(dialog)) {
        const std::string path = request.value("path", std::string());
        choose_then_click(GTK_FILE_CHOOSER(dialog), path, button);
        return {};
      }
      gtk_button_clicked(button);
      return {};
    }
    return make_error("the dialog has no button labelled " + label);
  }
  if (action == "escape") {
    press_escape(GTK_WIDGET(dialog));
    return {};
  }
  if (action == "close") {
    // Sends a delete event, as closing the window from the window manager would.
    g_autoptr(GdkEvent) event = gdk_event_new(GDK_DELETE);
    deliver_event(GTK_WIDGET(dialog), event);
    return {};
  }
  return make_error("unknown dialog action " + action);
}

}  // namespace tavrin::desktop
