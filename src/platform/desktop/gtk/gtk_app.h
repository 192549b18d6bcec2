#pragma once
// The GTK 3 + WebKitGTK 4.1 implementation of the desktop shell. Internal to
// src/platform/desktop/gtk/: everything here runs on the user-interface thread
// unless a comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop/app.h"
#include "platform/desktop/builder.h"
#include "platform/desktop/one_shot_bytes.h"
#include "platform/desktop/window_state.h"
#include "platform/glib/owned.h"

namespace tavrin::desktop {

class GtkApp;

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  GtkApp& app() { return app_; }

  const std::string& label() const override { return label_; }
  bool is_open() const override { return open_.load(); }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> hide_before_close() override;
  Result<void> focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<void> eval(std::string script) override;
  Result<void> print() override;

  // UI thread only.
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WindowGeometry geometry;
  // What the window was built to offer; GTK keeps no getter for these.
  bool minimizable = true;
  bool maximizable = true;
  // Hidden only until its pending close.
  bool hidden_before_close = false;
  // The geometry that the window-state file keeps for the window.
  WindowGeometry saved_geometry() const {
    WindowGeometry saved = geometry;
    if (hidden_before_close) saved.visible = true;
    return saved;
  }
  // The page the view shows: a number that no other page of the program's
  // life has, so that bytes kept for one page never reach the next.
  std::uint64_t page = 0;
  bool loaded = false;  // the current page finished loading
  // Scripts sent before the window's first page finished loading run once it
  // has, so that a window built to receive one does not lose it.
  bool first_page_loaded = false;
  std::vector<std::string> scripts_for_first_page;
  std::map<std::string, int> page_listeners;  // event -> listen count
  std::atomic<bool> open_{true};

 private:
  // Runs `op` on the user-interface thread while the window exists.
  Result<void> on_ui(std::function<void(GtkWindowHandle&)> op);
  GtkApp& app_;
  std::string label_;
};
using GtkWindowPtr = std::shared_ptr<GtkWindowHandle>;

class GtkApp final : public AppHandle, public App {
 public:
  GtkApp(AppDefinition definition, AppConfig config);

  // AppHandle
  const AppConfig& config() const override { return config_; }
  WindowPtr get_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr> build_window(const WindowConfig& config) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  void listen(std::string event, EventHandler handler) override;
  void request_exit(int status) override;
  [[noreturn]] void restart() override;
  [[noreturn]] void exit_at_once(int status) override;
  void clean_up_before_exit() override;
  Result<std::filesystem::path> app_data_dir() const override;
  void post_to_ui(std::function<void()> work) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  void pick_folder(WindowPtr parent, std::string title,
                   std::function<void(std::optional<std::filesystem::path>)> done) override;
  bool show_confirm_dialog(const ConfirmDialogTexts& texts) override;
  Result<MenuItemPtr> new_menu_item(std::string id, std::string text, bool enabled) override;
  Result<MenuItemPtr> new_check_menu_item(std::string id, std::string text, bool enabled, bool checked) override;
  Result<TrayIconPtr> build_tray_icon(TrayIconConfig config) override;

  // App
  AppHandle& handle() override { return *this; }
  [[noreturn]] void run(RunEventHandler on_event) override;

  // Internals shared by the files of this folder (UI thread).
  void init_gtk();
  Result<GtkWindowPtr> create_window(const WindowConfig& config);
  void on_window_destroyed(GtkWindowHandle& window);
  void on_page_loaded(GtkWindowHandle& window);
  void handle_ipc(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void serve_scheme_request(WebKitURISchemeRequest* request);
  void raise_window_event(GtkWindowHandle& window, WindowEvent& event);
  void raise_menu_event(const std::string& id);
  void deliver_to_page_listeners(std::string_view event, const std::string& payload_json,
                                 const std::string* only_label);
  void deliver_to_app_listeners(const std::string& event, const std::string& payload_json);
  [[noreturn]] void exit_now(int status);
  GtkWindowPtr find_window(std::string_view label);
  std::vector<GtkWindowPtr> open_windows();
  const std::string& invoke_key() const { return definition_.invoke_key; }
  WebKitWebContext* web_context() const { return context_.get(); }
  WindowStates& window_states() { return window_states_; }

  // Answers for native dialogs queued by the automation channel; the next
  // dialog takes the front answer instead of showing itself.
  std::deque<std::optional<std::string>> scripted_dialog_answers;
  // Called when a page finishes loading (automation waits on it).
  std::function<void(GtkWindowHandle&)> page_loaded_observer;
  // Set by the automation channel: print jobs go to this PDF file without a
  // dialog, and the observer hears of each finished job.
  std::optional<std::string> print_to_file;
  std::function<void(GtkWindowHandle&, const std::string& error)> print_finished_observer;
  void connect_print_handler(GtkWindowHandle& window);

  // Bytes kept apart for one fetch by the view `owner` while it shows the
  // page `page` (gtk_bytes.cpp; OneShotBytes says how). keep_bytes keeps them
  // at once, refused when that page has gone or past what one view may keep.
  Result<std::string> keep_bytes(WebKitWebView* owner, std::uint64_t page, ByteBuffer bytes,
                                 OneShotBytes::Clock::duration lifetime = OneShotBytes::kLifetime);
  std::optional<ByteBuffer> take_bytes(WebKitWebView* owner, std::string_view token);
  // Room for transfers of that page, granted once there is room; an error
  // when the page has gone or goes before.
  void ask_bytes_room(WebKitWebView* owner, std::uint64_t page, std::vector<std::size_t> sizes,
                      OneShotBytes::Granted granted);
  Result<std::size_t> begin_bytes_fill(WebKitWebView* owner, std::string_view ticket);
  Result<std::string> fill_bytes(WebKitWebView* owner, std::uint64_t page, std::string_view ticket, ByteBuffer bytes);
  void give_up_bytes_room(std::string_view ticket);
  // The page that a view of a window shows; none for a view no window holds.
  std::optional<std::uint64_t> page_of(WebKitWebView* view);
  // A new page replaces the window's last: what was kept for that one goes.
  void on_page_committed(GtkWindowHandle& window);
  // Drops what is past its time, and all of `gone_owner`'s; sets the timer
  // for the next.
  void drop_expired_bytes(WebKitWebView* gone_owner = nullptr);
  // Answers a request for a bytes address; false when it is for another.
  bool serve_bytes_request(WebKitURISchemeRequest* request);

 private:
  AppDefinition definition_;
  AppConfig config_;
  std::thread::id ui_thread_;
  glib::ObjectPtr<WebKitWebContext> context_;
  std::vector<GtkWindowPtr> windows_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, EventHandler>> app_listeners_;
  WindowStates window_states_;
  RunEventHandler run_handler_;
  std::vector<std::string> argv_;
  bool exiting_ = false;
  OneShotBytes one_shot_bytes_;
  guint bytes_expiry_source_ = 0;
  std::uint64_t last_page_ = 0;
};

// From now on, memory that large transfers leave goes back to the system
// once they go quiet (gtk_bytes.cpp).
void give_back_memory_after_large_transfers();

// Whether the view shows a page of the application origin.
bool shows_app_origin(WebKitWebView* view);

// Starts the automation channel when the launching harness passed one.
void start_automation(GtkApp& app);

// Built-in operations of the shell that pages may call (permission checked).
// Each is answered through `answer` on the user-interface thread: at once,
// or, for one that asks another program (the notification service), once that
// program has answered; the thread does not wait for it meanwhile.
using BuiltinAnswer = std::function<void(Result<std::string>)>;
void run_builtin(GtkApp& app, GtkWindowHandle& caller, std::string_view operation, const Json& args,
                 BuiltinAnswer answer);

}  // namespace tavrin::desktop
