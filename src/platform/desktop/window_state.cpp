/*
 * Converts a map of window geometry by label to indented JSON text and back, and keeps that text
 * as one file in a given folder. Saving creates the missing parent folders, serializes every entry
 * and hands the text to an atomic replace. Loading reads at most kWindowStateMaxBytes and parses
 * the text. Parsing keeps only those entries whose ten keys are all present with the right type
 * and range, and silently drops the others.
 */
#include "platform/desktop/window_state.h"

#include <limits>

#include "platform/core/json.h"
#include "platform/fs/atomic_replace.h"
#include "platform/own_files/own_files.h"

namespace tavrin::desktop {

std::string serialize_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, g] : states) {
    Json entry = Json::object();
    entry["width"] = g.width;
    entry["height"] = g.height;
    entry["x"] = g.x;
    entry["y"] = g.y;
    entry["prev_x"] = g.prev_x;
    entry["prev_y"] = g.prev_y;
    entry["maximized"] = g.maximized;
    entry["visible"] = g.visible;
    entry["decorated"] = g.decorated;
    entry["fullscreen"] = g.fullscreen;
    root[label] = std::move(entry);
  }
  return to_pretty_json_text(root);
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  Json root = Json::parse(text, nullptr, false);
  // Any root that is not an object gives an empty map, including text that does not parse.
  if (!root.is_object()) return states;
  for (const auto& item : root.items()) {
    const Json& entry = item.value();
    const std::string& label = item.key();
    if (!entry.is_object()) continue;
    WindowGeometry g;
    bool ok = true;
    // The range is checked before narrowing. For example, a width of 5000000000 drops the entry
    // instead of being truncated to a smaller width.
    auto take_u32 = [&](const char* key, std::uint32_t& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_unsigned() ||
          it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        ok = false;
        return;
      }
      out = it->get<std::uint32_t>();
    };
    auto take_i32 = [&](const char* key, std::int32_t& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) {
        ok = false;
        return;
      }
      // A number above the signed 64-bit range is read as unsigned, never
      // wrapped into a negative one.
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()) {
        ok = false;
        return;
      }
      const auto v = it->get<std::int64_t>();
      // The final range check catches values that are too negative: an x of -3000000000 fails,
      // while -100 passes.
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        ok = false;
        return;
      }
      out = static_cast<std::int32_t>(v);
    };
    auto take_bool = [&](const char* key, bool& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_boolean()) {
        ok = false;
        return;
      }
      out = it->get<bool>();
    };
    take_u32("width", g.width);
    take_u32("height", g.height);
    take_i32("x", g.x);
    take_i32("y", g.y);
    take_i32("prev_x", g.prev_x);
    take_i32("prev_y", g.prev_y);
    take_bool("maximized", g.maximized);
    take_bool("visible", g.visible);
    take_bool("decorated", g.decorated);
    take_bool("fullscreen", g.fullscreen);
    // All three lambdas clear the shared `ok` flag, so one bad key drops the whole label. For
    // example, "visible": 1 is a number, not a boolean, so that label is dropped while the other
    // labels are still kept.
    if (ok) states[label] = g;
  }
  return states;
}

WindowStates load_window_states(const std::filesystem::path& folder) {
  auto text = own_files::read_all(folder / kWindowStateFile, kWindowStateMaxBytes);
  if (!text) return {};
  return parse_window_states(*text);
}

Result<void> save_window_states(const std::filesystem::path& folder, const WindowStates& states) {
  const auto file = folder / kWindowStateFile;
  // The folder has to exist before the atomic write, because that write opens the target's parent
  // folder and fails when it is missing.
  TAVRIN_TRY_VOID(own_files::create_parent_dirs(file));
  return fs::write_file_atomically(file, serialize_window_states(states));
}

}  // namespace tavrin::desktop
