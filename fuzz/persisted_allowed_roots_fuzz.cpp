// The roots file is read at every start; whatever it holds must parse or fail
// cleanly, and what parses must survive a write and a read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/files/persisted_allowed_roots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::services;
  auto parsed = parse_persisted_allowed_roots(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto again = parse_persisted_allowed_roots(format_persisted_allowed_roots(*parsed));
  if (!again || again->migrated != parsed->migrated || again->roots != parsed->roots) std::abort();
  return 0;
}
