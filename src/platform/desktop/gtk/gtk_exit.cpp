// Exit and restart: the orderly exit runs the exit events and the plug-ins'
// save hooks, then ends the process; restart starts the program anew first.

#include <unistd.h>

#include <cstdio>

#include "platform/core/process.h"
#include "platform/core/system.h"
#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {

void GtkApp::request_exit(int status) {
  // Always through the loop, so that a command asking for the exit still
  // sends its answer first.
  post_to_ui([this, status] { exit_now(status); });
}

void GtkApp::exit_now(int status) {
  if (!exiting_) {
    exiting_ = true;
    RunEvent requested{RunEvent::Kind::exit_requested, status};
    if (run_handler_) run_handler_(*this, requested);
    RunEvent exiting{RunEvent::Kind::exit, status};
    if (run_handler_) run_handler_(*this, exiting);
    // Window geometry is saved on this, the orderly path only.
    for (auto& plugin : definition_.plugins) {
      if (!plugin.save_window_states) continue;
      for (auto& w : windows_) {
        if (w->widget != nullptr) window_states_[w->label()] = w->saved_geometry();
      }
      plugin.save_window_states(*this, window_states_);
    }
  }
  exit_at_once(status);
}

void GtkApp::exit_at_once(int status) {
  std::fflush(nullptr);
  _exit(status);
}

void GtkApp::clean_up_before_exit() { std::fflush(nullptr); }

void GtkApp::restart() {
  clean_up_before_exit();
  if (auto exe = sys::current_exe()) {
    // The same arguments, the program text left out: start_program puts the
    // executable's path in its place. Like any program started from here, the
    // new instance holds nothing of this one's open files but 0, 1 and 2.
    const std::vector<std::string> args(argv_.empty() ? argv_.end() : argv_.begin() + 1, argv_.end());
    (void)sys::start_program(exe->string(), args);
  }
  exit_at_once(0);
}

}  // namespace tavrin::desktop
