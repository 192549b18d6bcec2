#pragma once
// Showing a path in the desktop's file manager, and starting a helper program
// whose end the caller waits for. Both block: call them from a worker.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::file_manager {

// Asks org.freedesktop.FileManager1 on the session bus to show the file
// selected in its folder (ShowItems) or the folder itself (ShowFolders).
// False when there is no session bus or nothing there answers.
bool show_over_dbus(const std::filesystem::path& target, bool is_file);

// Starts `program` (looked up in PATH, no shell) with the arguments and waits
// for it to end: its exit status, or the system error when it cannot start.
// A program ended by a signal gives 128 plus the signal number.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args);

}  // namespace tavrin::file_manager
