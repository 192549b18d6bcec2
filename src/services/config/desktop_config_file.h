#pragma once
// config.json: the desktop configuration file, as read and as written.
// The file is edited by hand as often as by the program, so the reader is
// strict about what it takes and says where a fault is (line and column).

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::services {

struct DesktopConfigFile {
  std::optional<std::string> api_url;
  std::optional<bool> debug_boot;
};

// Reads {"apiUrl": text, "debugBoot": bool} or [apiUrl, debugBoot]. Null and a
// missing key or element mean absent; other keys are skipped; a repeated
// known key, a third element, a wrong type, any other value, or text after
// the value is an error naming its line and column.
Result<DesktopConfigFile> parse_desktop_config_file(std::string_view text);

// Two-space indented JSON, `apiUrl` then `debugBoot`, absent fields left out,
// "{}" when both are absent; no final line feed. Fails only on a text that is
// not valid UTF-8.
Result<void> write_desktop_config_json(const DesktopConfigFile& record, std::string& out);

}  // namespace tavrin::services
