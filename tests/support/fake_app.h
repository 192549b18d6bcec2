/*
 * Stands in for the desktop application in tests. FakeApp runs its own user-interface thread that
 * drains a queue of posted work, and it keeps the FakeWindows it builds. It records emitted
 * events, exit requests, folder-picker titles and confirm dialogs, answering the dialogs from
 * queues a test fills beforehand. invoke and its variants post a command to that thread through
 * the service dispatcher, then block on a promise until the reply arrives or a timeout passes. One
 * mutex guards the queue, windows, events and listeners, and one condition variable wakes both the
 * UI thread and anyone waiting for events.
 */
#pragma once
// An application handle for tests that need no display: a user-interface
// thread of its own, recorded events and window operations, scripted dialogs.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/desktop/app.h"
#include "platform/json_wire/byte_array.h"
#include "services/commands/dispatcher.h"

namespace tavrin::testing {

// A command's answer as the page reads it: JSON text (bytes as their JSON
// array), or the error text.
using JsonAnswer = Result<std::string>;

// Records each window operation by name in operations and each evaluated script in scripts, both
// under its mutex; every override here succeeds.
class FakeWindow : public desktop::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool is_open() const override { return open; }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> hide_before_close() override { return record("hide_before_close"); }
  Result<void> focus() override { return record("focus"); }
  Result<void> unminimize() override { return record("unminimize"); }
  // Marks the window closed, so get_window stops finding it, although windows() still lists it.
  Result<void> close() override {
    open = false;
    return record("close");
  }
  Result<void> eval(std::string script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
    return {};
  }
  Result<void> print() override { return record("print"); }

  // Copies under the lock, so a test can read while another thread is still recording.
  std::vector<std::string> operations_copy() {
    std::lock_guard lock(mutex);
    return operations;
  }
  std::vector<std::string> scripts_copy() {
    std::lock_guard lock(mutex);
    return scripts;
  }

  std::atomic<bool> open{true};
  std::mutex mutex;
  std::vector<std::string> operations;
  std::vector<std::string> scripts;

 private:
  Result<void> record(const char* op) {
    std::lock_guard lock(mutex);
    operations.emplace_back(op);
    return {};
  }
  std::string label_;
};

class FakeApp : public desktop::AppHandle {
 public:
  // The thread starts in the initializer; ui_ is the last member declared, so the mutex, queue and
  // other members are constructed before ui_loop can touch them.
  FakeApp() : ui_([this] { ui_loop(); }) {}
  // Sets stopping_ and wakes the loop, which still runs every queued task before it returns, then
  // joins the thread.
  ~FakeApp() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    ui_.join();
  }

  const desktop::AppConfig& config() const override { return config_; }
  desktop::AppConfig& mutable_config() { return config_; }

  // Returns the first open window with that label, or nullptr when none exists or all with that
  // label are closed.
  desktop::WindowPtr get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      if (w->label() == label && w->is_open()) return w;
    }
    return nullptr;
  }
  std::vector<desktop::WindowPtr> windows() override {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }
  Result<desktop::WindowPtr> build_window(const desktop::WindowConfig& config) override {
    return desktop::WindowPtr(add_window(config.label));
  }
  // Lets a test add a window directly; build_window also goes through here, using only the
  // config's label.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mutex_);
    windows_.push_back(w);
    return w;
  }

  struct Emitted {
    std::string event;
    std::string payload;
  };
  void emit_all(std::string_view event, std::string payload_json) override {
    // Notified under the lock: a test may end (and destroy this application)
    // as soon as it sees the event, while the emitting thread is still here.
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // Waits until at least `count` events were emitted, or the timeout passes.
  bool wait_for_emitted(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts every event emitted so far, whatever its name, so pass the total expected, not the
    // number still to come.
    return cv_.wait_for(lock, timeout, [&] { return emitted_.size() >= count; });
  }

  void listen(std::string event, desktop::EventHandler handler) override {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::move(event), std::move(handler));
  }
  // Copies the matching handlers under the lock and calls them after releasing it, so a handler
  // can call listen, emit_all or post_to_ui without deadlocking on the non-recursive mutex.
  void fire(const std::string& event, const std::string& payload) {
    std::vector<desktop::EventHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      for (auto& [name, h] : listeners_) {
        if (name == event) handlers.push_back(h);
      }
    }
    for (auto& h : handlers) h(payload);
  }

  // Exit calls are only recorded; the statuses start at -1 so a test can tell whether they were
  // called at all.
  void request_exit(int status) override { exit_status = status; }
  [[noreturn]] void restart() override { panic("restart is not available in tests"); }
  void clean_up_before_exit() override { ++exit_cleanups; }
  void exit_at_once(int status) override { exit_at_once_status = status; }
  std::atomic<int> exit_cleanups{0};

  // Fails unless the test has set data_dir.
  Result<std::filesystem::path> app_data_dir() const override {
    if (!data_dir) return make_error("Could not resolve the user's data directory");
    return *data_dir;
  }

  void post_to_ui(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    ui_queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  // True only on the thread that runs ui_loop.
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_.get_id(); }

  // Takes the front of picker_answers, or no path when the queue is empty. The answer reaches done
  // later on the UI thread, never before this returns.
  void pick_folder(desktop::WindowPtr, std::string title,
                   std::function<void(std::optional<std::filesystem::path>)> done) override {
    std::optional<std::filesystem::path> answer;
    {
      std::lock_guard lock(mutex_);
      picker_titles.push_back(title);
      if (!picker_answers.empty()) {
        answer = picker_answers.front();
        picker_answers.pop_front();
      }
    }
    post_to_ui([done = std::move(done), answer] { done(answer); });
  }

  // Answers with the front of `confirm_answers` (false when empty) and records
  // what was asked.
  bool show_confirm_dialog(const desktop::ConfirmDialogTexts& texts) override {
    std::lock_guard lock(mutex_);
    confirm_dialogs.push_back(texts);
    if (confirm_answers.empty()) return false;
    const bool answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
  }
  std::vector<desktop::ConfirmDialogTexts> confirm_dialogs;
  std::deque<bool> confirm_answers;

  // Runs one command through the dispatcher as the page would, from `window`
  // (none: a view that no window holds), and waits for its answer.
  JsonAnswer invoke(const std::string& name, std::string payload_json,
                          desktop::WindowPtr window = nullptr,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return invoke_payload(name, services::Payload::from_json(std::move(payload_json)), std::move(window),
                          timeout);
  }
  JsonAnswer invoke_payload(const std::string& name, services::Payload payload,
                                  desktop::WindowPtr window = nullptr,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto reply = invoke_reply(name, std::move(payload), std::move(window), timeout);
    if (!reply) return std::move(reply).error();
    // A reply carrying bytes is rendered as a JSON array of numbers, so tests compare a single
    // text form.
    if (reply->bytes) return json_wire::bytes_to_json_array(*reply->bytes);
    return std::move(reply->json);
  }
  // The same, with the answer as it leaves for the page: large bytes stay bytes.
  Result<desktop::Reply> invoke_reply(const std::string& name, services::Payload payload,
                                      desktop::WindowPtr window = nullptr,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // std::function needs a copyable callable, so the move-only promise and the payload are held
    // by shared_ptr; the payload is moved out once, on the UI thread.
    auto promise = std::make_shared<std::promise<Result<desktop::Reply>>>();
    auto future = promise->get_future();
    auto shared_payload = std::make_shared<services::Payload>(std::move(payload));
    post_to_ui([this, name, promise, shared_payload, window]() mutable {
      desktop::InvokeRequest request{name, std::move(*shared_payload), window,
                                     [promise](Result<desktop::Reply> reply) {
                                       promise->set_value(desktop::read_later_bytes_now(std::move(reply)));
                                     }};
      // Dispatch runs on the UI thread, as it would for the page. A false result means no command
      // has the name; otherwise the promise is left for the reply callback to set.
      if (!services::dispatch_command(*commands, *this, std::move(request))) {
        promise->set_value(make_error("command " + name + " not found"));
      }
    });
    // On timeout the promise stays alive in the callback, so a late reply still has somewhere to
    // go; the caller only gets the error text.
    if (future.wait_for(timeout) != std::future_status::ready) return make_error("<no answer>");
    return future.get();
  }

  // The commands this application answers; the shell's tests add its own.
  const services::CommandTable* commands = &services::service_command_table();
  std::optional<std::filesystem::path> data_dir;
  std::atomic<int> exit_status{-1};
  std::atomic<int> exit_at_once_status{-1};
  std::deque<std::optional<std::filesystem::path>> picker_answers;
  std::vector<std::string> picker_titles;

 private:
  // Returns only when stopping with an empty queue, so stopping never drops posted work. Each task
  // runs with the lock released, so it may post more work or emit events.
  void ui_loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !ui_queue_.empty(); });
        if (ui_queue_.empty()) return;
        work = std::move(ui_queue_.front());
        ui_queue_.pop_front();
      }
      work();
    }
  }

  desktop::AppConfig config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  // Guarded by mutex_, like windows_, emitted_ and listeners_.
  std::deque<std::function<void()>> ui_queue_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<Emitted> emitted_;
  std::vector<std::pair<std::string, desktop::EventHandler>> listeners_;
  std::thread ui_;
};

}  // namespace tavrin::testing
