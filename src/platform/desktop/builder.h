#pragma once
// Assembling and running the desktop shell: the builder takes the invoke key,
// managed states, plug-ins and handlers, then the configuration.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/byte_buffer.h"
#include "platform/desktop/app.h"
#include "platform/desktop/reply.h"
#include "platform/desktop/config.h"
#include "platform/desktop/window_state.h"

namespace tavrin::desktop {

// What the page sent: JSON text, or a raw byte body. Large byte arguments
// travel apart from the text: the text then holds null under their keys.
struct Payload {
  bool raw = false;
  std::string json = "{}";
  ByteBuffer bytes;
  std::vector<std::pair<std::string, ByteBuffer>> byte_args;

  static Payload from_json(std::string text) { return Payload{false, std::move(text), {}, {}}; }
  static Payload from_json(std::string text, std::vector<std::pair<std::string, ByteBuffer>> byte_args) {
    return Payload{false, std::move(text), {}, std::move(byte_args)};
  }
  static Payload from_bytes(ByteBuffer body) { return Payload{true, {}, std::move(body), {}}; }
  static Payload from_bytes(std::initializer_list<std::uint8_t> body) {
    return from_bytes(ByteBuffer::copy_of(std::span(body.begin(), body.size())));
  }
};

// One command request from a page, after the shell checked its invoke key.
struct InvokeRequest {
  std::string command;
  Payload payload;
  WindowPtr window;  // the window holding the calling view; none when no window holds it
  // One-shot: the answer, or the error text.
  std::function<void(Result<Reply>)> respond;
};
// Answers true when it took the request; false leaves it to the shell, which
// rejects the call as an unknown command.
using InvokeHandler = std::function<bool(InvokeRequest&&)>;

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind;
  // For close_requested: set to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(AppHandle&, const WindowPtr&, WindowEvent&)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& menu_id)>;
using SetupHandler = std::function<Result<void>(AppHandle&)>;

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  Kind kind;
  int exit_status = 0;
};
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

struct Plugin {
  std::string name;
  Json settings = Json::object();
  // Runs when the shell is built, before the first window exists.
  std::function<void(AppHandle&, const Json& settings)> setup;
  // Window geometry by label that windows built later are restored from;
  // read when the shell is built, before this plug-in's setup.
  std::function<WindowStates(AppHandle&)> load_window_states;
  // On the orderly exit only: the geometry of every window of the run by
  // label, the open ones as they are now.
  std::function<void(AppHandle&, const WindowStates&)> save_window_states;
};

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  // Runs the event loop on the calling thread; ends the process.
  [[noreturn]] virtual void run(RunEventHandler on_event) = 0;
};

// What the program hands the desktop shell to be built from: the invoke key,
// the managed states to register, the plug-ins and the handlers.
struct AppDefinition {
  std::string invoke_key;
  // Each registers one managed state with the built application.
  std::vector<std::function<void(AppHandle&)>> states;
  std::vector<Plugin> plugins;
  SetupHandler setup;
  WindowEventHandler window_event;
  MenuEventHandler menu_event;
  InvokeHandler invoke;
};

// Makes the running shell (its GTK implementation, in the program).
using AppFactory = std::function<Result<std::unique_ptr<App>>(AppDefinition, AppConfig)>;

class AppBuilder {
 public:
  explicit AppBuilder(std::string invoke_key);

  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    definition_.states.push_back(
        [value](AppHandle& app) mutable { app.states().manage<T>(std::move(value)); });
    return *this;
  }
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& setup(SetupHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& on_menu_event(MenuEventHandler handler);
  AppBuilder& invoke_handler(InvokeHandler handler);

  // Hands what the builder gathered, and the configuration, to `make`.
  Result<std::unique_ptr<App>> build(AppConfig config, const AppFactory& make);

 private:
  AppDefinition definition_;
};

// The window-state plug-in: restores each window's geometry by label and
// writes ".window-state.json" in the application-data folder on the orderly exit.
Plugin window_state_plugin();

}  // namespace tavrin::desktop
