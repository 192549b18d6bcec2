/*
 * Collects everything the shell is built from into one AppDefinition. Plug-ins and managed states
 * are appended in call order, while each handler setter replaces the handler set before it. build
 * moves the definition out to the given factory. The window-state plug-in ties the loading and
 * saving of geometry to the application-data folder.
 */
#include "platform/desktop/builder.h"

namespace tavrin::desktop {

AppBuilder::AppBuilder(std::string invoke_key) { definition_.invoke_key = std::move(invoke_key); }
AppBuilder& AppBuilder::plugin(Plugin p) {
  definition_.plugins.push_back(std::move(p));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHandler h) {
  definition_.setup = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler h) {
  definition_.window_event = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHandler h) {
  definition_.menu_event = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler h) {
  definition_.invoke = std::move(h);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppConfig config, const AppFactory& make) {
  // std::exchange leaves an empty definition behind, so a second build hands the factory no key,
  // plug-ins or handlers.
  return make(std::exchange(definition_, AppDefinition{}), std::move(config));
}

Plugin window_state_plugin() {
  return Plugin{
      .name = "window-state",
      .settings = Json{{"file", kWindowStateFile}},
      .setup = nullptr,
      .load_window_states =
          [](AppHandle& app) {
            auto dir = app.app_data_dir();
            // Without an application-data folder there is nothing to restore from, so windows get
            // no stored geometry.
            return dir ? load_window_states(*dir) : WindowStates{};
          },
      .save_window_states =
          [](AppHandle& app, const WindowStates& states) {
            // The save result is discarded, and with no folder nothing is written.
            if (auto dir = app.app_data_dir()) (void)save_window_states(*dir, states);
          },
  };
}

}  // namespace tavrin::desktop
