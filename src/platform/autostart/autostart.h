#pragma once
// Launch at login as Linux desktops know it: an XDG autostart entry
// ("<name>.desktop" in $XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart) that the session starts at login. The user switches it
// off in the desktop's start-up settings, which marks the entry Hidden=true or
// X-GNOME-Autostart-enabled=false instead of deleting it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::autostart {

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/autostart; none when neither is usable.
std::optional<std::filesystem::path> default_autostart_dir();

// One argument of an Exec key by the Desktop Entry Specification: quoted, with
// '"', '`', '$' and '\' escaped, '%' doubled, then the string escapes of the
// key file applied on top.
std::string exec_argument(std::string_view argument);

// The whole entry: Type=Application, Name, Exec with the executable and its
// arguments, X-GNOME-Autostart-enabled=true.
std::string entry_text(std::string_view name, const std::filesystem::path& executable,
                       const std::vector<std::string>& args);

// Whether an entry's [Desktop Entry] group leaves it switched on: neither
// Hidden=true nor X-GNOME-Autostart-enabled=false.
bool entry_switched_on(std::string_view text);

// The registration of one program. Safe to use from several threads; of two
// concurrent changes the later write stands.
class Launcher {
 public:
  Launcher(std::string name, std::filesystem::path executable, std::vector<std::string> args,
           std::optional<std::filesystem::path> autostart_dir)
      : name_(std::move(name)), executable_(std::move(executable)), args_(std::move(args)),
        dir_(std::move(autostart_dir)) {}

  // Writes the entry afresh (also over one the user switched off), by an
  // atomic replace.
  Result<void> enable() const;
  // Deletes the entry; a missing entry is the system's not-found error.
  Result<void> disable() const;
  // Registered and switched on. An entry that cannot be read counts as absent;
  // only an unknown autostart folder is an error.
  Result<bool> is_enabled() const;

  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> dir_;
};

}  // namespace tavrin::autostart
