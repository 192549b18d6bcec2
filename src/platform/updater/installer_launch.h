#pragma once
// Writing a verified installer out and starting it. The file goes into a new
// private folder (mode 0700, made by mkdtemp) and is started from there
// directly, without a shell and without waiting, so nothing can swap the
// bytes between the check and their start.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/updater/installer.h"

namespace tavrin::updater {

struct PreparedInstaller {
  std::filesystem::path folder;  // the private temporary folder
  std::string program;           // what is started
  std::vector<std::string> arguments;  // after the program
};

// Writes the bytes out by their kind and builds the command line.
Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes, InstallMode mode,
                                            std::span<const std::string> forwarded,
                                            std::span<const std::string> extra);

// Starts the program without waiting; the system's error text when it cannot.
Result<void> start_installer(const PreparedInstaller& installer);

// Removes the folder and what it holds (after a failed start).
void discard_installer(const PreparedInstaller& installer);

}  // namespace tavrin::updater
