// The application handle: its windows, the page and program events and their
// listeners, and the queue of work for the user-interface thread.

#include "platform/desktop/gtk/gtk_app.h"

#include "platform/core/system.h"
#include "platform/core/thread_pool.h"
#include "platform/desktop/bridge_script.h"

namespace tavrin::desktop {
namespace {

// Runs the posted work once; returning G_SOURCE_REMOVE drops the idle source, and GLib then calls
// free_posted to delete the heap copy.
gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }


}  // namespace

// The thread that constructs the app is recorded as the user-interface thread, and on_ui_thread
// compares against it.
GtkApp::GtkApp(AppDefinition definition, AppConfig config)
    : definition_(std::move(definition)), config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
  argv_ = sys::own_arguments();
  // Each state registration in the definition runs with this app, in the definition's order.
  for (auto& register_state : definition_.states) register_state(*this);
}

void GtkApp::post_to_ui(std::function<void()> work) {
  // The heap copy belongs to the idle source until free_posted deletes it; default priority runs
  // it alongside other ordinary events, not only when the loop is idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

GtkWindowPtr GtkApp::find_window(std::string_view label) {
  for (auto& w : windows_) {
    // The first window with a matching label wins.
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<GtkWindowPtr> GtkApp::open_windows() { return windows_; }

WindowPtr GtkApp::get_window(std::string_view label) {
  // windows_ is read only on the user-interface thread, so lookups from elsewhere go through
  // run_on_ui.
  return run_on_ui([&]() -> WindowPtr { return find_window(label); });
}

std::vector<WindowPtr> GtkApp::windows() {
  return run_on_ui([&] { return std::vector<WindowPtr>(windows_.begin(), windows_.end()); });
}

Result<WindowPtr> GtkApp::build_window(const WindowConfig& config) {
  return run_on_ui([&]() -> Result<WindowPtr> {
    auto built = create_window(config);
    // On failure the creation error is handed on; on success the GtkWindowPtr converts to the base
    // WindowPtr.
    if (!built) return std::move(built).error();
    return WindowPtr(*built);
  });
}

void GtkApp::on_window_destroyed(GtkWindowHandle& window) {
  // open_ is cleared before removal, so is_open reads false from any thread even while other
  // holders keep the handle alive.
  window.open_ = false;
  std::erase_if(windows_, [&](const GtkWindowPtr& w) { return w.get() == &window; });
  // Closing the last window ends the program; nothing keeps it open.
  if (windows_.empty()) request_exit(0);
}

void GtkApp::emit_all(std::string_view event, std::string payload_json) {
  auto name = std::string(event);
  // The name and payload are copied into the task because it may run later, after the caller's
  // string_view is gone.
  auto work = [this, name, payload = std::move(payload_json)] {
    deliver_to_page_listeners(name, payload, nullptr);
  };
  run_or_post_to_ui(std::move(work));
}

void GtkApp::deliver_to_page_listeners(std::string_view event, const std::string& payload_json,
                                       const std::string* only_label) {
  // The script is built once; a null only_label reaches every window, and only pages with a
  // positive listen count for the event receive it.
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
    // Matching handlers are copied under the lock and run outside it, so a handler that calls
    // listen does not wait on this lock.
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
  // With no window_event handler nothing happens; shared_from_this needs the window to be owned by
  // a shared_ptr.
  if (definition_.window_event) definition_.window_event(*this, window.shared_from_this(), event);
}

void GtkApp::raise_menu_event(const std::string& id) {
  if (definition_.menu_event) definition_.menu_event(*this, id);
}

Result<std::filesystem::path> GtkApp::app_data_dir() const { return sys::app_data_dir(config_.identifier); }

}  // namespace tavrin::desktop
