#pragma once
// The desktop shell as the program sees it: the application handle, windows,
// managed states, events and the user-interface thread. The GTK/WebKitGTK
// implementation lives beside this header; tests may supply their own.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/panic.h"
#include "platform/core/result.h"
#include "platform/desktop/config.h"
#include "platform/desktop/menu.h"

namespace tavrin::desktop {

// A handle to one window. Handles stay valid after the window is gone; every
// operation on a closed window then fails quietly. Callable from any thread:
// the work is carried out on the user-interface thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_open() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  // Hides the window on its way to a close that follows: until it is shown
  // again, the saved window state keeps it as shown, as it keeps a closed one.
  virtual Result<void> hide_before_close() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> close() = 0;
  // Runs script in the page; the result is not awaited. Fails when the script
  // cannot be delivered because the window is gone.
  virtual Result<void> eval(std::string script) = 0;
  // The page's print operation (window.print() in the page).
  virtual Result<void> print() = 0;
};
using WindowPtr = std::shared_ptr<Window>;

// Managed states: one value per type, registered once at start-up and reached
// from any thread. Registering a type twice is fatal.
class StateRegistry {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) panic(std::string("state registered twice: ") + typeid(T).name());
  }
  template <typename T>
  T& get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) panic(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <typename T>
  bool has() const {
    std::shared_lock lock(mutex_);
    return values_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The texts of a confirmation dialog, in the order of its buttons: the cancel
// button comes first (and is the default), the confirm button second.
struct ConfirmDialogTexts {
  std::string title;
  std::string message;
  std::string cancel_label;
  std::string confirm_label;
};

// Handler of an event that a page emits to the application; receives the
// payload as JSON text ("null" when there was none).
using EventHandler = std::function<void(const std::string& payload_json)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppConfig& config() const = 0;
  StateRegistry& states() { return states_; }
  template <typename T>
  T& state() const {
    return states_.get<T>();
  }

  virtual WindowPtr get_window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // Creates a window from a description; on the user-interface thread.
  virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;
  // Brings "main" forward (unminimise, show, focus), rebuilding it from the
  // first configured window when it was closed. Callable from any thread;
  // never fails visibly: answers none when there is no main window and none
  // can be built.
  WindowPtr reveal_main_window();

  // Sends an event to every page that listens for it. The payload is JSON text.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // Registers a listener for an event that pages emit; lasts for the process.
  // Handlers run on the asynchronous runtime's workers.
  virtual void listen(std::string event, EventHandler handler) = 0;

  // Asks the event loop to end the process with this status after the exit
  // event (window state is saved). Returns at once, from any thread.
  virtual void request_exit(int status) = 0;
  // Starts the executable again with the same arguments and ends this process
  // with status 0, without the exit event.
  [[noreturn]] virtual void restart() = 0;
  // The shell's clean-up before the process ends on a path that skips the
  // exit event (a restart, an update install): buffered output is flushed.
  // Callable from any thread; the caller then ends the process through
  // exit_at_once.
  virtual void clean_up_before_exit() = 0;
  // Ends the process at once with this status, without the exit event (the
  // window state is not saved): the end of a restart and of an update
  // install, after the clean-up. Callable from any thread. Returns only from
  // a test's application handle.
  virtual void exit_at_once(int status) {
    std::fflush(nullptr);
    _exit(status);
  }

  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // Posts work to the user-interface thread; it always runs later.
  virtual void post_to_ui(std::function<void()> work) = 0;
  virtual bool on_ui_thread() const = 0;

  // Runs work now when called on the user-interface thread, otherwise posts
  // it there; never waits.
  void run_or_post_to_ui(std::function<void()> work) {
    if (on_ui_thread()) {
      work();
    } else {
      post_to_ui(std::move(work));
    }
  }

  // Runs work on the user-interface thread and waits for its answer; runs it
  // directly when already there. Never call it while holding a lock.
  template <typename F>
  auto run_on_ui(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_ui_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto answer = task->get_future();
    post_to_ui([task] { (*task)(); });
    return answer.get();
  }

  // Native dialogs, shown on the user-interface thread without a nested loop.
  // The folder picker answers the chosen folder, or none when cancelled.
  virtual void pick_folder(WindowPtr parent, std::string title,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;

  // A modal warning dialog with no owner window. Runs on the user-interface
  // thread and blocks the caller until it is answered. True only when the
  // button chosen carries the confirm label's text; Escape, the close box, any
  // other response and a dialog that cannot be shown are a cancel.
  virtual bool show_confirm_dialog(const ConfirmDialogTexts& texts) = 0;

  // Menu items and tray icons; on the user-interface thread. The defaults
  // keep the model alone, as a shell without a system tray does.
  virtual Result<MenuItemPtr> new_menu_item(std::string id, std::string text, bool enabled);
  virtual Result<MenuItemPtr> new_check_menu_item(std::string id, std::string text, bool enabled, bool checked);
  virtual Result<TrayIconPtr> build_tray_icon(TrayIconConfig config);
  // The tray icon built with this id, if any; from any thread.
  TrayIconPtr tray_by_id(std::string_view id) const;

 protected:
  void remember_tray(TrayIconPtr tray);
  std::vector<TrayIconPtr> trays() const;

 private:
  mutable StateRegistry states_;
  mutable std::mutex trays_mutex_;
  std::vector<TrayIconPtr> trays_;
};

}  // namespace tavrin::desktop
