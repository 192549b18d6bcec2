// Start-up: the display, the web context and its application scheme, the
// plug-ins and the automation channel; then the configured windows, setup and
// the event loop.

#include <cstdlib>

#include "platform/core/panic.h"
#include "platform/core/system.h"
#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/gtk/make_app.h"

namespace tavrin::desktop {

Result<std::unique_ptr<App>> make_gtk_app(AppDefinition definition, AppConfig config) {
  auto app = std::make_unique<GtkApp>(std::move(definition), std::move(config));
  app->init_gtk();
  return std::unique_ptr<App>(std::move(app));
}

void GtkApp::init_gtk() {
  // A runtime folder that is not an absolute path counts as none (XDG Base
  // Directory rules). GLib would hand it on as it stands, relative to the
  // working folder, where the web process's sandbox cannot start.
  if (auto runtime = sys::env("XDG_RUNTIME_DIR"); runtime && (runtime->empty() || (*runtime)[0] != '/')) {
    unsetenv("XDG_RUNTIME_DIR");
  }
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

  for (auto& plugin : definition_.plugins) {
    if (plugin.load_window_states) window_states_ = plugin.load_window_states(*this);
    if (plugin.setup) plugin.setup(*this, plugin.settings);
  }
  start_automation(*this);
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
