#pragma once
// The program's spine: assembling the desktop shell and running it.

#include "platform/desktop/app.h"
#include "platform/desktop/builder.h"
#include "shell/embedded_content.h"

namespace tavrin::shell {

// The entry point on the process's first thread, which becomes the
// user-interface thread, with the web client compiled into the executable.
// Never returns.
[[noreturn]] void app_main(const EmbeddedContent& content);
[[noreturn]] void run(const EmbeddedContent& content);

// The handlers the shell is built with.
Result<void> setup_app(desktop::AppHandle& app);
void on_window_event(desktop::AppHandle& app, const desktop::WindowPtr& window, desktop::WindowEvent& event);
void on_menu_event(desktop::AppHandle& app, const std::string& menu_id);

}  // namespace tavrin::shell
