// Windows: a GtkWindow holding one WebKitWebView, kept on the application origin.

#include <cstring>
#include <utility>

#include "platform/desktop/bridge_script.h"
#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {
namespace {

// Returns the URL unchanged when it already starts with kAppOrigin (rfind at position 0 is a
// prefix test). Otherwise it is joined to the origin, adding a slash only when missing:
// "/index.html" and "index.html" both become kAppOrigin + "/index.html", and an empty URL becomes
// kAppOrigin + "/".
std::string absolute_app_url(const std::string& url) {
  if (url.rfind(kAppOrigin, 0) == 0) return url;
  if (!url.empty() && url[0] == '/') return std::string(kAppOrigin) + url;
  return std::string(kAppOrigin) + "/" + url;
}

// Navigations and new windows that leave the application origin are refused:
// the client opens outside links through its commands.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Response decisions, such as what to do with a MIME type, are left to WebKit's default handling
  // by returning FALSE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New-window actions are refused even when they target the application origin. A request with no
  // URI is refused too, so only navigations proven to stay on the origin pass.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_origin_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Returning FALSE lets WebKit apply its default decision to an in-origin navigation.
  return FALSE;
}

// Copies the live GTK state into w.geometry. Size and position are recorded only while the window
// is neither maximized nor fullscreen, so the stored values stay those of the normal window and
// can be restored later.
void refresh_geometry(GtkWindowHandle& w) {
  if (w.widget == nullptr) return;
  GtkWindow* window = GTK_WINDOW(w.widget);
  auto& g = w.geometry;
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  // Before the window is realized there is no GdkWindow; an empty state then reads as neither
  // maximized nor fullscreen.
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  g.visible = gtk_widget_get_visible(w.widget);
  g.decorated = gtk_window_get_decorated(window);
  if (!g.maximized && !g.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    // A negative size is clamped to 0 before the unsigned cast, so it cannot wrap to a huge value.
    g.width = static_cast<std::uint32_t>(std::max(width, 0));
    g.height = static_cast<std::uint32_t>(std::max(height, 0));
    g.x = x;
    g.y = y;
    g.prev_x = x;
    g.prev_y = y;
  }
}

}  // namespace

// A label names at most one window, so a second window with a label already in use is refused
// before any widget is built. Signal handlers receive the raw handle pointer; the shared pointer
// pushed into windows_ further down owns the handle.
Result<GtkWindowPtr> GtkApp::create_window(const WindowConfig& config) {
  if (find_window(config.label)) return make_error("a window labelled " + config.label + " already exists");
  auto handle = std::make_shared<GtkWindowHandle>(*this, config.label);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // Minimum-size hints are set only if either bound is given; the missing one becomes 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_deletable(window, config.closable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // With GDK_FUNC_ALL in the mask, GDK treats the other bits as functions to remove. For example,
  // minimizable false and maximizable true gives ALL|MINIMIZE, meaning every function except
  // minimize. The mask is applied on "realize" because the GdkWindow does not exist until then.
  if (!config.minimizable || !config.maximizable) {
    // The window manager offers only the functions that the window keeps.
    const int functions = GDK_FUNC_ALL | (config.minimizable ? 0 : GDK_FUNC_MINIMIZE) |
                          (config.maximizable ? 0 : GDK_FUNC_MAXIMIZE);
    g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       gdk_window_set_functions(gtk_widget_get_window(w),
                                                static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
                     }),
                     GINT_TO_POINTER(functions));
  }
  // With focus-on-map off, an unfocused window does not take the keyboard focus when it first
  // appears.
  if (!config.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (!this->config().default_icon_rgba.empty()) {
    const auto& icon = this->config().default_icon_rgba;
    // The icon is read as 32×32 RGBA pixels with rows 128 bytes apart, directly from
    // default_icon_rgba's storage; gdk_pixbuf_new_from_data does not copy it.
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                           32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
  }
  // An RGBA visual is used only if the screen offers one, and app-paintable stops GTK painting an
  // opaque background behind the view.
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  // Each view has its own content manager, so that a message names its window.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // Limits the bridge script to pages under the application origin; WebKit expects the allow list
  // as a NULL-terminated C array.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // The injected bridge carries the invoke key and this window's label, which handle_ipc later
  // checks.
  const auto script_text = bridge_script(invoke_key(), config.label);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kIpcHandlerName;
  // Handlers for the with-reply signal are named by the handler as the signal detail. Returning
  // TRUE tells WebKit that the reply has been taken over, and handle_ipc answers it.
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<GtkWindowHandle*>(data);
                     w->app().handle_ipc(*w, message, reply);
                     return TRUE;
                   }),
                   handle.get());

  // Every view shares the app's web context but gets its own content manager.
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                   "user-content-manager", content, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The developer tools are disabled, and scripts may not open windows on their own.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config.transparent) {
    // A clear view background lets the RGBA visual show through.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* w = static_cast<GtkWindowHandle*>(data);
                     // A new load marks the page as not loaded and drops the listeners registered
                     // by the previous page.
                     if (event == WEBKIT_LOAD_STARTED) {
                       w->loaded = false;
                       w->page_listeners.clear();
                     }
                     if (event == WEBKIT_LOAD_COMMITTED) w->app().on_page_committed(*w);
                     if (event == WEBKIT_LOAD_FINISHED) w->app().on_page_loaded(*w);
                   }),
                   handle.get());
  gtk_container_add(GTK_CONTAINER(widget), view_widget);

  // Returning TRUE from delete-event cancels the close, so any close_requested listener that sets
  // prevent_close keeps the window open.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<GtkWindowHandle*>(data);
                     WindowEvent event{WindowEvent::Kind::close_requested};
                     w->app().raise_window_event(*w, event);
                     return event.prevent_close ? TRUE : FALSE;
                   }),
                   handle.get());
  // Returning FALSE from both geometry handlers lets GTK's default handling continue.
  g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     refresh_geometry(*static_cast<GtkWindowHandle*>(data));
                     return FALSE;
                   }),
                   handle.get());
  g_signal_connect(widget, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     refresh_geometry(*static_cast<GtkWindowHandle*>(data));
                     return FALSE;
                   }),
                   handle.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<GtkWindowHandle*>(data);
                     // The handle is held by keep until this handler returns, even if
                     // on_window_destroyed removes it from the app's list.
                     auto keep = w->shared_from_this();
                     // A closed window comes back visible when it is made
                     // again: hiding it on its way out (the capture window is
                     // hidden before its delayed close) is no choice to keep.
                     auto saved = w->saved_geometry();
                     saved.visible = true;
                     w->app().window_states()[w->label()] = saved;
                     w->app().drop_expired_bytes(w->view);
                     // Clearing widget and view makes any operation still queued through on_ui
                     // skip this window.
                     w->widget = nullptr;
                     w->view = nullptr;
                     WindowEvent event{WindowEvent::Kind::destroyed};
                     w->app().raise_window_event(*w, event);
                     w->app().on_window_destroyed(*w);
                   }),
                   handle.get());

  handle->widget = widget;
  handle->view = view;
  handle->minimizable = config.minimizable;
  handle->maximizable = config.maximizable;
  connect_print_handler(*handle);
  windows_.push_back(handle);

  // Restore what the window-state plug-in saved for this label.
  bool visible = config.visible;
  // A saved state for this label overrides config.visible. The saved size is used only if both
  // sides are non-zero.
  if (auto saved = window_states().find(config.label); saved != window_states().end()) {
    const auto& g = saved->second;
    visible = g.visible;
    if (g.width > 0 && g.height > 0) {
      gtk_window_set_default_size(window, static_cast<int>(g.width), static_cast<int>(g.height));
    }
    gtk_window_move(window, g.x, g.y);
    gtk_window_set_decorated(window, g.decorated);
    if (g.maximized) gtk_window_maximize(window);
    if (g.fullscreen) gtk_window_fullscreen(window);
  }

  // The page starts loading before the window is shown.
  webkit_web_view_load_uri(view, absolute_app_url(config.url).c_str());
  if (visible) {
    gtk_widget_show_all(widget);
    if (config.focused) gtk_window_present(window);
  } else {
    // A hidden window still marks its view visible, so a later show of the toplevel displays the
    // page.
    gtk_widget_show(view_widget);
  }
  // Records the starting geometry, because no configure event has happened yet.
  refresh_geometry(*handle);
  return handle;
}

// Runs on WEBKIT_LOAD_FINISHED for every load, but scripts queued by eval are flushed only after
// the first one.
void GtkApp::on_page_loaded(GtkWindowHandle& window) {
  window.loaded = true;
  if (!window.first_page_loaded) {
    window.first_page_loaded = true;
    // The view may report the load before the page's own scripts have run;
    // the page's load event comes after them.
    for (auto& script : std::exchange(window.scripts_for_first_page, {})) {
      const std::string deferred = "(() => { const run = () => { " + script +
                                   " }; if (document.readyState === 'complete') run(); "
                                   "else window.addEventListener('load', run, { once: true }); })();";
      webkit_web_view_evaluate_javascript(window.view, deferred.c_str(), static_cast<gssize>(deferred.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  if (page_loaded_observer) page_loaded_observer(window);
}

// Fails at once if open_ is false. Otherwise the op is passed to run_or_post_to_ui, captured with
// a shared pointer so the handle outlives the wait. The op is skipped if the widget was destroyed
// in the meantime. Success means the op was handed on, not that it ran.
Result<void> GtkWindowHandle::on_ui(std::function<void(GtkWindowHandle&)> op) {
  if (!open_) return make_error("the window is closed");
  auto self = shared_from_this();
  auto run = [self, op = std::move(op)] {
    if (self->widget != nullptr) op(*self);
  };
  app_.run_or_post_to_ui(std::move(run));
  return {};
}

Result<void> GtkWindowHandle::show() {
  return on_ui([](GtkWindowHandle& w) {
    // show and hide clear hidden_before_close, and hide_before_close sets it, so only the most
    // recent call decides the flag.
    w.hidden_before_close = false;
    gtk_widget_show_all(w.widget);
  });
}
Result<void> GtkWindowHandle::hide() {
  return on_ui([](GtkWindowHandle& w) {
    w.hidden_before_close = false;
    gtk_widget_hide(w.widget);
  });
}
Result<void> GtkWindowHandle::hide_before_close() {
  return on_ui([](GtkWindowHandle& w) {
    w.hidden_before_close = true;
    gtk_widget_hide(w.widget);
  });
}
Result<void> GtkWindowHandle::focus() {
  return on_ui([](GtkWindowHandle& w) {
    // Presenting shows a hidden window.
    w.hidden_before_close = false;
    // gtk_window_present also raises the window and asks for focus.
    gtk_window_present(GTK_WINDOW(w.widget));
  });
}
Result<void> GtkWindowHandle::unminimize() {
  return on_ui([](GtkWindowHandle& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}
Result<void> GtkWindowHandle::close() {
  // gtk_window_close emits delete-event, so close_requested listeners can still cancel the close.
  return on_ui([](GtkWindowHandle& w) { gtk_window_close(GTK_WINDOW(w.widget)); });
}
Result<void> GtkWindowHandle::eval(std::string script) {
  return on_ui([script = std::move(script)](GtkWindowHandle& w) {
    // Until the first page has loaded, scripts are queued for on_page_loaded instead of run.
    if (!w.first_page_loaded) return w.scripts_for_first_page.push_back(script);
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}
Result<void> GtkWindowHandle::print() {
  return on_ui([](GtkWindowHandle& w) {
    // Printing goes through the page's own window.print(), so the page handles it like a user
    // print request.
    static constexpr const char* kPrint = "window.print()";
    webkit_web_view_evaluate_javascript(w.view, kPrint, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace tavrin::desktop
