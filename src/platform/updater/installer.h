#pragma once
// What a downloaded installer is, by its first bytes, and the command lines
// its installers are started with. Pure: no files, no processes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::updater {

enum class InstallerKind {
  zip,  // an archive holding the installer
  exe,  // a Windows executable installer
  msi,  // a Windows Installer package
  elf,  // an executable of this platform
};

enum class InstallMode { basic_ui, quiet, passive };

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);

// One argument for an executable installer's command line: in quotation
// marks when empty or holding a space, a tab or a slash, with inner quotation
// marks escaped and the backslashes before them (or before the closing one)
// doubled.
std::string quote_exe_argument(std::string_view argument);
// The items after the installer's path: the mode items, "/UPDATE", "/ARGS",
// the forwarded arguments quoted, then the extra arguments.
std::vector<std::string> exe_installer_items(InstallMode mode, std::span<const std::string> forwarded,
                                             std::span<const std::string> extra);

// One forwarded argument inside LAUNCHAPPARGS of a Windows Installer package.
std::string quote_msi_argument(std::string_view argument);
// The items after msiexec: "/i", the package, the mode item,
// "/promptrestart", the extra arguments, "AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS="...".
std::vector<std::string> msi_installer_items(InstallMode mode, std::string_view package,
                                             std::span<const std::string> forwarded,
                                             std::span<const std::string> extra);
// msiexec.exe in System32 under SYSTEMROOT, or plain "msiexec.exe" without it.
std::string msiexec_path(const std::optional<std::string>& system_root);

// Items joined by single spaces.
std::string join_command_line(std::span<const std::string> items);

}  // namespace tavrin::updater
