#include "shell/startup.h"

#include <pthread.h>

#include <cstdlib>

#include "platform/autostart/autostart.h"
#include "platform/core/panic.h"
#include "platform/core/system.h"
#include "platform/desktop/gtk/make_app.h"
#include "platform/updater/configured_settings.h"
#include "services/files/allowed_roots.h"
#include "services/commands/dispatcher.h"
#include "services/watcher/folder_watcher.h"
#include "services/updates/update_session_state.h"
#include "shell/quick_capture.h"
#include "shell/quit_flow.h"
#include "shell/tray_menu.h"
#include "shell/embedded_config.h"
#include "shell/invoke_key.h"
#include "shell/menu_labels.h"
#include "shell/shell_commands.h"

namespace tavrin::shell {
namespace {

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
// The one thread not started through spawn_thread: std::thread cannot choose
// its stack size, so this one is made with pthreads, and joined, not detached.
desktop::AppConfig build_context_on_large_stack(const EmbeddedContent& content) {
  struct Job {
    const EmbeddedContent* content;
    desktop::AppConfig result;
  } job{&content, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->result = build_generated_context(*j->content);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// The updater's settings, from the configuration's "updater" section, as the
// managed state `updater::UpdaterSettings`.
desktop::Plugin updater_plugin() {
  desktop::Plugin plugin;
  plugin.name = "updater";
  plugin.setup = [](desktop::AppHandle& app, const Json&) {
    const auto& plugins = app.config().plugins;
    auto section = plugins.is_object() && plugins.contains("updater") ? plugins["updater"] : Json::object();
    app.states().manage(std::make_shared<updater::UpdaterSettings>(updater::program_settings(section)));
  };
  return plugin;
}

// Launch at login: an `autostart::Launcher` for the running executable under
// the product's name, with these extra launch arguments, as a managed state.
desktop::Plugin autostart_plugin(std::vector<std::string> args) {
  desktop::Plugin plugin;
  plugin.name = "autostart";
  plugin.settings = Json{{"args", args}};
  plugin.setup = [args](desktop::AppHandle& app, const Json&) {
    auto exe = sys::current_exe();
    app.states().manage(std::make_shared<autostart::Launcher>(
        app.config().product_name, exe ? *exe : std::filesystem::path(), args, autostart::default_autostart_dir()));
  };
  return plugin;
}

// Notifications are the desktop's built-in operations; the plug-in has
// nothing to set up.
desktop::Plugin notification_plugin() {
  desktop::Plugin plugin;
  plugin.name = "notification";
  return plugin;
}

}  // namespace

void run(const EmbeddedContent& content) {
  desktop::AppBuilder builder(new_invoke_key());

  builder.manage(std::make_shared<services::FolderWatcherState>())
      .manage(std::make_shared<services::DesktopUpdateSessionState>())
      .manage(std::make_shared<services::AllowedFolderRootsState>())
      .manage(std::make_shared<QuitState>())
      .manage(std::make_shared<MenuLabelsState>())
      .manage(std::make_shared<TrayAutostartItem>())
      .manage(std::make_shared<CaptureCloseState>());

  builder.plugin(updater_plugin())
      .plugin(autostart_plugin({}))
      .plugin(desktop::window_state_plugin())
      .plugin(notification_plugin());

  desktop::AppHandle* handle = nullptr;
  builder.setup(setup_app)
      .on_window_event(on_window_event)
      .on_menu_event(on_menu_event)
      .invoke_handler([&handle](desktop::InvokeRequest&& request) {
        return services::dispatch_command(program_command_table(), *handle, std::move(request));
      });

  auto config = build_context_on_large_stack(content);
  auto built = builder.build(std::move(config), desktop::make_gtk_app);
  if (!built) panic("error while building the application: " + built.error().message);
  auto app = std::move(built).value();
  handle = &app->handle();
  app->run([](desktop::AppHandle&, desktop::RunEvent&) {
    // Nothing in the program prevents an exit or acts on other loop events.
  });
  std::abort();  // not reached: the loop ends the process
}

void app_main(const EmbeddedContent& content) { run(content); }

}  // namespace tavrin::shell
