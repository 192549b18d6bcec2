#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/gtk/make_app.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core/system.h"
#include "platform/core/thread_pool.h"
#include "platform/desktop/bridge_script.h"
#include "platform/glib/owned.h"

extern char** environ;

namespace tavrin::desktop {
namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }


}  // namespace

Result<std::unique_ptr<App>> make_gtk_app(AppDefinition definition, AppConfig config) {
  auto app = std::make_unique<GtkApp>(std::move(definition), std::move(config));
  app->init_gtk();
  return std::unique_ptr<App>(std::move(app));
}

GtkApp::GtkApp(AppDefinition definition, AppConfig config)
    : definition_(std::move(definition)), config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
  argv_ = sys::own_arguments();
  for (auto& register_state : definition_.states) register_state(*this);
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
  context_ = webkit_web_context_new_with_website_data_manager(data);
  give_back_memory_after_large_transfers();
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(
      context_, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkApp*>(self)->serve_scheme_request(request);
      },
      this, nullptr);

  for (auto& plugin : definition_.plugins) {
    if (plugin.load_window_states) window_states_ = plugin.load_window_states(*this);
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
  if (definition_.window_event) definition_.window_event(*this, window.shared_from_this(), event);
}

void GtkApp::raise_menu_event(const std::string& id) {
  if (definition_.menu_event) definition_.menu_event(*this, id);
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
    // Window geometry is saved on this, the orderly path only.
    for (auto& plugin : definition_.plugins) {
      if (!plugin.save_window_states) continue;
      for (auto& w : windows_) {
        if (w->widget != nullptr) window_states_[w->label()] = w->saved_geometry();
      }
      plugin.save_window_states(*this, window_states_);
    }
    remove_tray_icon_files();
  }
  std::fflush(nullptr);
  _exit(status);
}

void GtkApp::clean_up_before_exit() { std::fflush(nullptr); }

void GtkApp::restart() {
  clean_up_before_exit();
  auto exe = sys::current_exe();
  if (exe) {
    std::vector<char*> args;
    std::string program = exe->string();
    args.push_back(program.data());
    for (std::size_t i = 1; i < argv_.size(); ++i) args.push_back(argv_[i].data());
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
  }
  _exit(0);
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
    if (definition_.setup) {
      auto done = definition_.setup(*this);
      if (!done) panic("Failed to setup app: error encountered during setup hook: " + done.error().message);
    }
    RunEvent ready{RunEvent::Kind::ready, 0};
    if (run_handler_) run_handler_(*this, ready);
  });
  gtk_main();
  exit_now(0);
}

}  // namespace tavrin::desktop
