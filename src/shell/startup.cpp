#include "shell/startup.h"

#include <pthread.h>

#include <cstdlib>

#include "platform/autostart/autostart.h"
#include "platform/core/panic.h"
#include "platform/updater/updater_plugin.h"
#include "services/allowed_roots.h"
#include "services/dispatcher.h"
#include "services/folder_watcher.h"
#include "services/update_session_state.h"
#include "shell/app_states.h"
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

  builder.plugin(updater::updater_plugin())
      .plugin(autostart::autostart_plugin({}))
      .plugin(desktop::window_state_plugin())
      .plugin(desktop::Plugin{"notification", Json::object(), nullptr});

  desktop::AppHandle* handle = nullptr;
  builder.setup(setup_app)
      .on_window_event(on_window_event)
      .on_menu_event(on_menu_event)
      .invoke_handler([&handle](desktop::InvokeRequest&& request) {
        return services::dispatch_command(program_command_table(), *handle, std::move(request));
      });

  auto config = build_context_on_large_stack(content);
  auto built = builder.build(std::move(config));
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
