// Exit and restart: the orderly exit runs the exit events and the plug-ins'
// save hooks, then ends the process; restart starts the program anew first.

#include <spawn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core/system.h"
#include "platform/desktop/gtk/gtk_app.h"

extern char** environ;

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
    remove_tray_icon_files();
  }
  std::fflush(nullptr);
  _exit(status);
}

void GtkApp::clean_up_before_exit() { std::fflush(nullptr); }

void GtkApp::restart() {
  clean_up_before_exit();
  auto exe = sys::current_exe();
  if (exe) {
    std::vector<char*> args;
    std::string program = exe->string();
    args.push_back(program.data());
    for (std::size_t i = 1; i < argv_.size(); ++i) args.push_back(argv_[i].data());
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
  }
  _exit(0);
}

}  // namespace tavrin::desktop
