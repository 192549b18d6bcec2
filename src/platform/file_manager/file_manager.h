#pragma once
// Showing a path in the desktop's file manager, and starting a helper program
// whose end the caller hears of. The call to the file manager blocks: call it
// from a worker.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::file_manager {

// Asks org.freedesktop.FileManager1 on the session bus to show the file
// selected in its folder (ShowItems) or the folder itself (ShowFolders).
// False when there is no session bus or nothing there answers.
bool show_over_dbus(const std::filesystem::path& target, bool is_file);

// Starts `program` (looked up in PATH, no shell) with the arguments and calls
// `on_end` with its exit status once it has ended, or at once with the system
// error when it cannot start. A program ended by a signal gives 128 plus the
// signal number. Nothing waits meanwhile, however long the program runs (a
// browser runs until the user closes it): `on_end` runs on the thread that
// reaps helper programs, and must be short.
void run_then(const std::string& program, const std::vector<std::string>& args,
              std::function<void(Result<int>)> on_end);

}  // namespace tavrin::file_manager
