/*
 * Builds, writes and reads back the XDG autostart entry of one program. The entry text joins
 * quoted Exec arguments into a fixed [Desktop Entry] group. It is written by an atomic replace and
 * later parsed only to check whether the user switched it off. Every Launcher method gets its path
 * from the stored folder and name, and each fails with the same error when no folder was resolved.
 * is_enabled treats any failure to open or read the entry as a disabled entry rather than an
 * error.
 */
#include "platform/autostart/autostart.h"

#include <cerrno>
#include <cstdint>
#include <span>

#include "platform/core/system.h"
#include "platform/fs/atomic_replace.h"
#include "platform/fs/fs.h"

namespace tavrin::autostart {
namespace {

// The entry written here is a few hundred bytes; a larger file is not read.
constexpr std::size_t kEntryMaxBytes = 1u << 20;

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines and "Key = value" spacing
// compare equal to the bare key and value.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

Error no_autostart_dir() { return make_error("Could not resolve the autostart directory"); }

}  // namespace

std::optional<std::filesystem::path> default_autostart_dir() {
  // An empty or relative XDG_CONFIG_HOME is passed over for HOME: with XDG_CONFIG_HOME=cfg and
  // HOME=/home/u the result is /home/u/.config/autostart.
  if (auto config = sys::env("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/') {
    return std::filesystem::path(*config) / "autostart";
  }
  if (auto home = sys::env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config" / "autostart";
  }
  return std::nullopt;
}

// Two escaping layers, traced for the argument a$b%: quoting gives "a\$b%%", and the key-file pass
// then doubles the backslash, giving "a\\$b%%".
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone '%' would be read by the launcher as a field code, so it is doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The key file's own escapes apply before the quoting rule is read.
  std::string escaped;
  // Only backslash and the three control characters are escaped at this layer; quotes added above
  // pass through unchanged.
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string entry_text(std::string_view name, const std::filesystem::path& executable,
                       const std::vector<std::string>& args) {
  // The executable path is quoted like any other argument, so a path with spaces stays one word.
  std::string exec = exec_argument(executable.native());
  for (const auto& arg : args) exec += " " + exec_argument(arg);
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += name;
  text += "\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

bool entry_switched_on(std::string_view text) {
  bool in_main_group = false;
  std::size_t pos = 0;
  // The "<=" reads a last line that has no newline. After a final newline it yields one empty
  // line, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Each group header resets the flag, so keys under a later group such as a desktop action
      // are ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trim_blanks(line.substr(0, eq));
    const auto value = trim_blanks(line.substr(eq + 1));
    // Comparisons are exact: "Hidden=True" or "Hidden=1" leave the entry switched on, and text
    // with no off key at all, the empty text included, counts as on.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::optional<std::filesystem::path> Launcher::entry_path() const {
  if (!dir_) return std::nullopt;
  // With folder /home/u/.config/autostart and name app, the entry is
  // /home/u/.config/autostart/app.desktop.
  return *dir_ / (name_ + ".desktop");
}

Result<void> Launcher::enable() const {
  auto path = entry_path();
  if (!path) return no_autostart_dir();
  // The folder may not exist on a fresh profile; a failure to create it is returned before any
  // write.
  TAVRIN_TRY_VOID(fs::create_directories(*dir_));
  // The whole file is replaced, so an entry the user marked Hidden=true comes back switched on.
  return fs::write_file_atomically(*path, entry_text(name_, executable_, args_));
}

Result<void> Launcher::disable() const {
  auto path = entry_path();
  if (!path) return no_autostart_dir();
  return fs::remove_file(*path);
}

Result<bool> Launcher::is_enabled() const {
  auto path = entry_path();
  if (!path) return no_autostart_dir();
  auto file = fs::open_file(*path, fs::OpenMode::read, false);
  // Any open failure, not only a missing file, answers false.
  if (!file) return false;
  auto bytes = file->read_all(kEntryMaxBytes);
  if (!bytes) return false;
  return entry_switched_on(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace tavrin::autostart
