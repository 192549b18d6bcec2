// The shell's own operations that pages may call, after the permission check.

#include <gio/gio.h>

#include <memory>

#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {
namespace {

// Answers to pages are JSON text.
Result<std::string> json_answer(const Json& value) { return to_json_text(value); }

// A missing or non-string argument reads as empty. Event operations reject it, and window
// operations take it to mean the calling window.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Geometry and state are read before the op is matched. Without a GDK window, every state flag
// reads false.
Result<std::string> window_query(GtkWindowHandle& w, std::string_view op) {
  if (w.widget == nullptr) return make_error("the window is closed");
  GtkWindow* window = GTK_WINDOW(w.widget);
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const int scale = gtk_widget_get_scale_factor(w.widget);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  if (op == "window.is_focused") return json_answer(static_cast<bool>(gtk_window_is_active(window)));
  if (op == "window.is_visible") return json_answer(static_cast<bool>(gtk_widget_get_visible(w.widget)));
  if (op == "window.is_maximized") return json_answer((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (op == "window.is_minimized") return json_answer((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "window.is_fullscreen") return json_answer((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (op == "window.is_decorated") return json_answer(static_cast<bool>(gtk_window_get_decorated(window)));
  if (op == "window.is_resizable") return json_answer(static_cast<bool>(gtk_window_get_resizable(window)));
  if (op == "window.is_closable") return json_answer(static_cast<bool>(gtk_window_get_deletable(window)));
  if (op == "window.is_always_on_top") return json_answer((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (op == "window.is_enabled") return json_answer(static_cast<bool>(gtk_widget_get_sensitive(w.widget)));
  if (op == "window.is_maximizable") return json_answer(w.maximizable);
  if (op == "window.is_minimizable") return json_answer(w.minimizable);
  if (op == "window.title") return json_answer(std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (op == "window.scale_factor") return json_answer(scale);
  // Sizes are in device pixels: 400 by 300 at scale 2 answers 800 by 600. Inner and outer sizes
  // give the same numbers, as do inner and outer positions.
  if (op == "window.inner_size" || op == "window.outer_size") {
    return json_answer(Json{{"width", width * scale}, {"height", height * scale}});
  }
  if (op == "window.inner_position" || op == "window.outer_position") {
    return json_answer(Json{{"x", x * scale}, {"y", y * scale}});
  }
  // Read from the global GTK setting, so every window gives the same answer.
  if (op == "window.theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json_answer(dark ? "dark" : "light");
  }
  return make_error("shell operation " + std::string(op) + " is not available on this desktop");
}

// Desktop notifications go to the session's notification service. Neither
// the bus nor the service is waited for: a service that is slow or silent
// keeps only this call pending, for at most the call's time limit.
constexpr int kNotifyTimeoutMs = 2000;

// Carries the answer and the text through two asynchronous steps. Each step takes ownership, and
// the bus step hands it on to the reply step.
struct NotifyCall {
  BuiltinAnswer answer;
  std::string title;
  std::string body;
};

void notify_replied(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply == nullptr) {
    call->answer(Error::from_gerror(error));
    return;
  }
  // The reply's content is not used; success answers null.
  call->answer(std::string("null"));
}

void notify_on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    call->answer(Error::from_gerror(error));
    return;
  }
  // Summary and body come from the page. A replaces-id of 0 asks for a new notification, and -1
  // leaves the expiry to the server. The call consumes the floating parameter reference.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", "Tavrin", 0u, "", call->title.c_str(), call->body.c_str(), nullptr, nullptr, -1);
  // NO_AUTO_START makes the call fail when no notification service is already running, instead of
  // starting one.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kNotifyTimeoutMs, nullptr, notify_replied, call.release());
}

// The answer comes later from the bus callbacks, not before this returns.
void notify(const Json& args, BuiltinAnswer answer) {
  auto* call = new NotifyCall{std::move(answer), text_arg(args, "title"), text_arg(args, "body")};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, notify_on_bus, call);
}

Result<std::string> run_at_once(GtkApp& app, GtkWindowHandle& caller, std::string_view op, const Json& args) {
  if (op == "event.listen" || op == "event.unlisten") {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return make_error("an event name is required");
    // Keeps a per-window count of listeners by event name, and unlisten never goes below zero: two
    // listens and three unlistens leave 0.
    int& count = caller.page_listeners[event];
    count = op == "event.listen" ? count + 1 : std::max(count - 1, 0);
    return std::string("null");
  }
  if (op == "event.emit" || op == "event.emit_to") {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return make_error("an event name is required");
    const auto payload_it = args.find("payload");
    // A missing payload is sent as null.
    const std::string payload = payload_it != args.end() ? to_json_text(*payload_it) : "null";
    if (op == "event.emit") {
      // A null target reaches every page, while emit_to passes the named target. The app's own
      // listeners get the event either way.
      app.deliver_to_page_listeners(event, payload, nullptr);
    } else {
      const std::string target = text_arg(args, "target");
      app.deliver_to_page_listeners(event, payload, &target);
    }
    app.deliver_to_app_listeners(event, payload);
    return std::string("null");
  }
  if (op == "app.name") return json_answer(app.config().product_name);
  if (op == "app.version") return json_answer(app.config().version);
  if (op == "app.identifier") return json_answer(app.config().identifier);

  // Window operations act on the calling window unless another is named.
  GtkWindowHandle* target = &caller;
  GtkWindowPtr named;
  // The label is resolved before the op is matched, so an unknown label fails even window.list.
  if (const std::string label = text_arg(args, "label"); !label.empty()) {
    named = app.find_window(label);
    if (!named) return make_error("no window labelled " + label);
    target = named.get();
  }
  if (op == "window.list") {
    Json labels = Json::array();
    for (auto& w : app.open_windows()) labels.push_back(w->label());
    return json_answer(labels);
  }
  if (op == "window.close") {
    (void)target->close();
    return std::string("null");
  }
  if (op == "window.toggle_maximize") {
    if (target->widget != nullptr) {
      GtkWindow* window = GTK_WINDOW(target->widget);
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return std::string("null");
  }
  if (op == "window.start_dragging") {
    if (target->widget != nullptr) {
      GdkDisplay* display = gtk_widget_get_display(target->widget);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Begins a move drag with button 1 at the pointer's current position.
        gtk_window_begin_move_drag(GTK_WINDOW(target->widget), 1, x, y, GDK_CURRENT_TIME);
      }
    }
    return std::string("null");
  }
  // Every other window.* op is a query on the target window; anything else is unknown.
  if (op.rfind("window.", 0) == 0) return window_query(*target, op);
  return make_error("shell operation " + std::string(op) + " is not available on this desktop");
}

}  // namespace

// Notification is the only operation answered asynchronously; every other op calls answer before
// returning.
void run_builtin(GtkApp& app, GtkWindowHandle& caller, std::string_view op, const Json& args, BuiltinAnswer answer) {
  if (op == "notification.notify") {
    notify(args, std::move(answer));
    return;
  }
  answer(run_at_once(app, caller, op, args));
}

}  // namespace tavrin::desktop
