#pragma once
// Writing a verified installer out and starting it. The file goes into a new
// private folder (mode 0700, made by mkdtemp) on a file system that lets
// programs run, and is started from there directly, without a shell, without
// waiting and with none of this process's descriptors but 0, 1 and 2, so
// nothing can swap the bytes between the check and their start.
//
// Only a program of this platform (ELF) is started. Windows installers (an
// executable installer, a Windows Installer package) are refused before
// anything is written: there is no Windows here to run them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/updater/installer.h"

namespace tavrin::updater {

inline constexpr std::string_view kWindowsInstallerText = "Windows installers are not supported on this platform";
inline constexpr std::string_view kNoExecutableFolderText =
    "No folder for the installer lies on a file system that allows programs to run";

struct PreparedInstaller {
  std::filesystem::path folder;        // the private temporary folder
  std::string program;                 // what is started
  std::vector<std::string> arguments;  // after the program
};

// Writes the bytes out by their kind and builds the command line: the
// program takes the forwarded arguments as they are. The private folder is
// made in TMPDIR (or /tmp) when that file system allows programs to run
// (it is often mounted noexec), else in `cache_folder`, the application's
// own cache folder, which is created when missing.
Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes,
                                            std::span<const std::string> forwarded,
                                            const std::optional<std::filesystem::path>& cache_folder);

// Starts the program in a session of its own, without waiting; the system's
// error text when it cannot.
Result<void> start_installer(const PreparedInstaller& installer);

// Removes the folder and what it holds (after a failed start).
void discard_installer(const PreparedInstaller& installer);

}  // namespace tavrin::updater
