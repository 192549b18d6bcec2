// config.json is edited by hand: whatever it holds must parse or fail
// cleanly, and what parses must survive a write and a read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/config/desktop_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::services;
  auto parsed = parse_desktop_config_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    if (parsed.error().message.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  std::string text;
  if (!write_desktop_config_json(*parsed, text)) std::abort();
  auto again = parse_desktop_config_file(text);
  if (!again || again->api_url != parsed->api_url || again->debug_boot != parsed->debug_boot) std::abort();
  return 0;
}
