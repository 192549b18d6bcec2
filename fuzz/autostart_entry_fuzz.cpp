// The launch-at-login entry is a file of the user's desktop that other
// programs edit. Reading whatever it holds never crashes, and a later
// [Desktop Entry] group that says Hidden=true switches it off. The entry the
// program writes for any arguments is switched on, keeps to its five lines,
// and its Exec key reads back, by the Desktop Entry rules, to exactly the
// executable and the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart/autostart.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The key file's string escapes.
std::optional<std::string> unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The Exec key's arguments: separated by spaces, each here in double quotes
// with '"', '`', '$' and '\' escaped by a backslash, and '%' doubled.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    if (exec[i] != '"') return std::nullopt;
    std::string arg;
    for (++i;; ++i) {
      if (i >= exec.size()) return std::nullopt;
      const char c = exec[i];
      if (c == '"') break;
      if (c == '\\') {
        if (++i >= exec.size()) return std::nullopt;
        const char escaped = exec[i];
        if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') return std::nullopt;
        arg += escaped;
      } else if (c == '`' || c == '$') {
        return std::nullopt;
      } else if (c == '%') {
        if (++i >= exec.size() || exec[i] != '%') return std::nullopt;
        arg += '%';
      } else {
        arg += c;
      }
    }
    ++i;
    if (i < exec.size() && exec[i] != ' ') return std::nullopt;
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::autostart;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)entry_switched_on(input);
  check(!entry_switched_on(std::string(input) + "\n[Desktop Entry]\nHidden=true\n"));
  check(!entry_switched_on(std::string(input) + "\n[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"));

  // The input as the executable and its arguments, split at NUL bytes.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  do {
    std::size_t end = input.find('\0', pos);
    if (end == std::string_view::npos) end = input.size();
    parts.emplace_back(input.substr(pos, end - pos));
    pos = end + 1;
  } while (pos <= input.size());
  const std::string executable = "/opt/Tavrin/" + parts.front();
  const std::vector<std::string> args(parts.begin() + 1, parts.end());

  const std::string entry = entry_text("Tavrin", executable, args);
  check(entry_switched_on(entry));
  const auto lines = lines_of(entry);
  check(lines.size() == 5 && lines[0] == "[Desktop Entry]" && lines[1] == "Type=Application" &&
        lines[2] == "Name=Tavrin" && lines[3].starts_with("Exec=") && lines[4] == "X-GNOME-Autostart-enabled=true");
  const auto exec = unescape_value(std::string_view(lines[3]).substr(5));
  check(exec.has_value());
  const auto read = exec_arguments(*exec);
  check(read.has_value() && read->size() == parts.size() && read->front() == executable);
  for (std::size_t i = 0; i < args.size(); ++i) check((*read)[i + 1] == args[i]);
  return 0;
}
