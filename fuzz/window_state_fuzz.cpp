// The window-state file is read at every start: whatever it holds parses to
// geometry that holds the file's own numbers and survives a write and a read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/json.h"
#include "platform/desktop/window_state.h"

namespace {

// True only when the value is an integer equal to expected; floats, strings and every other type
// never match.
bool same_number(const tavrin::Json& value, std::int64_t expected) {
  // An unsigned value is compared only with a non-negative expected, so a large unsigned value
  // such as 2^64-1 cannot wrap around to equal -1.
  if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  if (value.is_number_integer()) return value.get<std::int64_t>() == expected;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto states = desktop::parse_window_states(input);
  const Json reference = Json::parse(input, nullptr, false);
  // Each window the parser kept must carry exactly the integers and flags written under its label
  // in the input.
  for (const auto& [label, g] : states) {
    const Json& entry = reference.at(label);
    if (!same_number(entry.at("width"), g.width) || !same_number(entry.at("height"), g.height) ||
        !same_number(entry.at("x"), g.x) || !same_number(entry.at("y"), g.y) ||
        !same_number(entry.at("prev_x"), g.prev_x) || !same_number(entry.at("prev_y"), g.prev_y) ||
        entry.at("maximized") != g.maximized || entry.at("fullscreen") != g.fullscreen) {
      std::abort();
    }
  }
  // Serialising and parsing again must give back the same count of windows and every field,
  // including visible and decorated, which the raw-input check leaves out.
  const auto again = desktop::parse_window_states(desktop::serialize_window_states(states));
  if (again.size() != states.size()) std::abort();
  for (const auto& [label, g] : states) {
    const auto& h = again.at(label);
    if (h.width != g.width || h.height != g.height || h.x != g.x || h.y != g.y || h.prev_x != g.prev_x ||
        h.prev_y != g.prev_y || h.maximized != g.maximized || h.visible != g.visible ||
        h.decorated != g.decorated || h.fullscreen != g.fullscreen) {
      std::abort();
    }
  }
  return 0;
}
