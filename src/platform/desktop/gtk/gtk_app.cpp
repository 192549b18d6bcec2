#include "platform/desktop/gtk/gtk_app.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core/process.h"
#include "platform/core/system.h"
#include "platform/core/thread_pool.h"
#include "platform/desktop/bridge_script.h"
#include "platform/glib/owned.h"


namespace tavrin::desktop {
namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }


}  // namespace

AppBuilder::AppBuilder(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}
AppBuilder& AppBuilder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHandler h) {
  setup_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler h) {
  window_event_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHandler h) {
  menu_event_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppConfig config) {
  Parts parts{std::move(invoke_key_), std::move(states_), std::move(plugins_), std::move(setup_),
              std::move(window_event_), std::move(menu_event_), std::move(invoke_)};
  auto app = std::make_unique<GtkApp>(std::move(parts), std::move(config));
  app->init_gtk();
  return std::unique_ptr<App>(std::move(app));
}

Plugin window_state_plugin() { return Plugin{"window-state", Json{{"file", kWindowStateFile}}, nullptr}; }

GtkApp::GtkApp(AppBuilder::Parts parts, AppConfig config)
    : parts_(std::move(parts)), config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
  argv_ = sys::own_arguments();
  for (auto& register_state : parts_.states) register_state(*this);
}

void GtkApp::init_gtk() {
  if (!gtk_init_check(nullptr, nullptr)) panic("cannot open a display");

  // Pages keep their storage (the client's local database) in the
  // application-data folder; without one they run ephemeral. The disk cache
  // can be thrown away, so it goes to the user's cache folder.
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
  if (auto dir = app_data_dir()) {
    const auto base = (*dir / "webview").string();
    const auto cache_dir = sys::app_cache_dir(config_.identifier);
    const auto cache = cache_dir ? (*cache_dir / "webview").string() : std::string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache_dir ? cache.c_str() : nullptr, nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(data));
  give_back_memory_after_large_transfers();
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  auto* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(
      context_.get(), kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkApp*>(self)->serve_scheme_request(request);
      },
      this, nullptr);

  for (auto& plugin : parts_.plugins) {
    if (plugin.name == "window-state") {
      if (auto dir = app_data_dir()) window_states_ = load_window_states(*dir);
    }
    if (plugin.setup) plugin.setup(*this, plugin.settings);
  }
  start_automation(*this);
}

void GtkApp::serve_scheme_request(WebKitURISchemeRequest* request) {
  if (serve_bytes_request(request)) return;
  ServeRequest req{webkit_uri_scheme_request_get_uri(request), kAppOrigin};
  auto served = config_.serve ? config_.serve(req) : Result<ServeResponse>(make_error("no content"));
  if (!served) {
    g_autoptr(GError) error = g_error_new_literal(g_quark_from_static_string("tavrin-content"), 404,
                                                  served.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served->status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The header set replaces every header of the response, the type included.
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void GtkApp::post_to_ui(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

GtkWindowPtr GtkApp::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<GtkWindowPtr> GtkApp::open_windows() { return windows_; }

WindowPtr GtkApp::get_window(std::string_view label) {
  return run_on_ui([&]() -> WindowPtr { return find_window(label); });
}

std::vector<WindowPtr> GtkApp::windows() {
  return run_on_ui([&] { return std::vector<WindowPtr>(windows_.begin(), windows_.end()); });
}

Result<WindowPtr> GtkApp::build_window(const WindowConfig& config) {
  return run_on_ui([&]() -> Result<WindowPtr> {
    auto built = create_window(config);
    if (!built) return std::move(built).error();
    return WindowPtr(*built);
  });
}

void GtkApp::on_window_destroyed(GtkWindowHandle& window) {
  window.open_ = false;
  std::erase_if(windows_, [&](const GtkWindowPtr& w) { return w.get() == &window; });
  // Closing the last window ends the program; nothing keeps it open.
  if (windows_.empty()) request_exit(0);
}

void GtkApp::emit_all(std::string_view event, std::string payload_json) {
  auto name = std::string(event);
  auto work = [this, name, payload = std::move(payload_json)] {
    deliver_to_page_listeners(name, payload, nullptr);
  };
  run_or_post_to_ui(std::move(work));
}

void GtkApp::deliver_to_page_listeners(std::string_view event, const std::string& payload_json,
                                       const std::string* only_label) {
  const auto script = deliver_event_script(event, payload_json);
  for (auto& w : windows_) {
    if (only_label != nullptr && w->label() != *only_label) continue;
    auto it = w->page_listeners.find(std::string(event));
    if (it == w->page_listeners.end() || it->second <= 0) continue;
    (void)w->eval(script);
  }
}

void GtkApp::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  app_listeners_.emplace_back(std::move(event), std::move(handler));
}

void GtkApp::deliver_to_app_listeners(const std::string& event, const std::string& payload_json) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [name, h] : app_listeners_) {
      if (name == event) handlers.push_back(h);
    }
  }
  for (auto& h : handlers) {
    spawn_task([h, payload_json] { h(payload_json); });
  }
}

void GtkApp::raise_window_event(GtkWindowHandle& window, WindowEvent& event) {
  if (parts_.window_event) parts_.window_event(*this, window.shared_from_this(), event);
}

void GtkApp::raise_menu_event(const std::string& id) {
  if (parts_.menu_event) parts_.menu_event(*this, id);
}

void GtkApp::request_exit(int status) {
  // Always through the loop, so that a command asking for the exit still
  // sends its answer first.
  post_to_ui([this, status] { exit_now(status); });
}

void GtkApp::exit_now(int status) {
  if (!exiting_) {
    exiting_ = true;
    RunEvent requested{RunEvent::Kind::exit_requested, status};
    if (run_handler_) run_handler_(*this, requested);
    RunEvent exiting{RunEvent::Kind::exit, status};
    if (run_handler_) run_handler_(*this, exiting);
    // The window-state plug-in writes on this, the orderly path only.
    for (auto& plugin : parts_.plugins) {
      if (plugin.name != "window-state") continue;
      auto dir = app_data_dir();
      if (!dir) break;
      for (auto& w : windows_) {
        if (w->widget != nullptr) window_states_[w->label()] = w->saved_geometry();
      }
      (void)save_window_states(*dir, window_states_);
    }
    remove_tray_icon_files();
  }
  exit_at_once(status);
}

void GtkApp::exit_at_once(int status) {
  std::fflush(nullptr);
  _exit(status);
}

void GtkApp::clean_up_before_exit() { std::fflush(nullptr); }

void GtkApp::restart() {
  clean_up_before_exit();
  if (auto exe = sys::current_exe()) {
    // The same arguments, the program text left out: start_program puts the
    // executable's path in its place. Like any program started from here, the
    // new instance holds nothing of this one's open files but 0, 1 and 2.
    const std::vector<std::string> args(argv_.empty() ? argv_.end() : argv_.begin() + 1, argv_.end());
    (void)sys::start_program(exe->string(), args);
  }
  exit_at_once(0);
}

Result<std::filesystem::path> GtkApp::app_data_dir() const { return sys::app_data_dir(config_.identifier); }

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

void GtkApp::run(RunEventHandler on_event) {
  run_handler_ = std::move(on_event);
  // The first ready event: configured windows, then setup, before any request
  // of a page can be served (pages load only once the loop runs again).
  post_to_ui([this] {
    for (const auto& window : config_.windows) {
      auto built = create_window(window);
      if (!built) panic("failed to create window " + window.label + ": " + built.error().message);
    }
    if (parts_.setup) {
      auto done = parts_.setup(*this);
      if (!done) panic("Failed to setup app: error encountered during setup hook: " + done.error().message);
    }
    RunEvent ready{RunEvent::Kind::ready, 0};
    if (run_handler_) run_handler_(*this, ready);
  });
  gtk_main();
  exit_now(0);
}

}  // namespace tavrin::desktop
