/*
 * Recognises a downloaded installer by its leading bytes and builds the argument lists for running
 * an exe or msi installer. Each builder starts from the switches for the install mode, then adds
 * the forwarded program arguments, quoted by the rules of that installer kind, and finally the
 * caller's extra items, added as given. `join_command_line` joins items with single spaces and
 * adds no quoting of its own. `msi_installer_items` uses it to build the LAUNCHAPPARGS value.
 */
#include "platform/updater/installer.h"

#include <algorithm>

namespace tavrin::updater {
namespace {

// False when `bytes` is shorter than the prefix, so an empty or truncated download matches no
// kind.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

// Signatures are checked in order and the first match wins; unknown content gives nullopt.
std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
    return InstallerKind::zip;
  if (starts_with(bytes, {0x4D, 0x5A})) return InstallerKind::exe;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::msi;
  if (starts_with(bytes, {0x7F, 0x45, 0x4C, 0x46})) return InstallerKind::elf;
  return std::nullopt;
}

std::string quote_exe_argument(std::string_view argument) {
  // Only an empty argument or one with a space, tab or slash is wrapped in quotes; a quote alone
  // does not cause wrapping.
  const bool needs_quotes = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (needs_quotes) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote. Example: `a\"b`
    // becomes `a\\\"b`.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled only before the closing quote. Example: `a b\` becomes `"a
  // b\\"`, while `c:\x\` stays as it is.
  if (needs_quotes) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

// Example: quiet mode with forwarded {"x y"} gives /S /R /UPDATE /ARGS "x y"; basic_ui adds no
// mode switches.
std::vector<std::string> exe_installer_items(InstallMode mode, std::span<const std::string> forwarded,
                                             std::span<const std::string> extra) {
  std::vector<std::string> items;
  switch (mode) {
    case InstallMode::passive:
      items = {"/P", "/R"};
      break;
    case InstallMode::quiet:
      items = {"/S", "/R"};
      break;
    case InstallMode::basic_ui:
      break;
  }
  items.emplace_back("/UPDATE");
  items.emplace_back("/ARGS");
  for (const auto& arg : forwarded) items.push_back(quote_exe_argument(arg));
  items.insert(items.end(), extra.begin(), extra.end());
  return items;
}

std::string quote_msi_argument(std::string_view argument) {
  // An empty argument becomes four quote characters, and one without spaces or quotes is returned
  // unchanged.
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  // Wraps the text in doubled quotes and turns each inner quote into four. Example: `a b` becomes
  // `""a b""`.
  auto wrap = [](std::string_view part) {
    std::string out = "\"\"";
    for (char c : part) {
      if (c == '"') {
        out += "\"\"\"\"";
      } else {
        out += c;
      }
    }
    return out + "\"\"";
  };
  // For an argument starting with '-' and containing '=', only the value after the first '=' is
  // wrapped. Example: `--dir=a b` becomes `--dir=""a b""`.
  if (argument.front() == '-') {
    if (auto eq = argument.find('='); eq != std::string_view::npos) {
      std::string head(argument.substr(0, eq + 1));
      std::string quoted_head;
      for (char c : head) quoted_head += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
      return quoted_head + wrap(argument.substr(eq + 1));
    }
  }
  return wrap(argument);
}

// Items come in this order: /i, the package, the mode switch, /promptrestart, the extra items,
// AUTOLAUNCHAPP and LAUNCHAPPARGS. The package is added unquoted.
std::vector<std::string> msi_installer_items(InstallMode mode, std::string_view package,
                                             std::span<const std::string> forwarded,
                                             std::span<const std::string> extra) {
  std::vector<std::string> items = {"/i", std::string(package)};
  switch (mode) {
    case InstallMode::passive:
      items.emplace_back("/passive");
      break;
    case InstallMode::quiet:
      items.emplace_back("/quiet");
      break;
    case InstallMode::basic_ui:
      items.emplace_back("/qb+");
      break;
  }
  items.emplace_back("/promptrestart");
  items.insert(items.end(), extra.begin(), extra.end());
  items.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const auto& arg : forwarded) quoted.push_back(quote_msi_argument(arg));
  // The quoted arguments are joined and placed inside one quoted property value. Example: {"a b",
  // "c"} gives LAUNCHAPPARGS="""a b"" c".
  items.push_back("LAUNCHAPPARGS=\"" + join_command_line(quoted) + "\"");
  return items;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  // Without a system root the bare file name is returned; otherwise "C:\Windows" gives
  // "C:\Windows\System32\msiexec.exe".
  if (!system_root) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

// No items give an empty string.
std::string join_command_line(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

}  // namespace tavrin::updater
