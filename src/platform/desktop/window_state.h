#pragma once
// The saved geometry of windows by label, as ".window-state.json" holds it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::desktop {

struct WindowGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr const char* kWindowStateFile = ".window-state.json";
// A few hundred bytes a window; anything larger is not the program's file.
inline constexpr std::size_t kWindowStateMaxBytes = 1u << 20;

// The file's text: an object of labels, each with the ten keys in order,
// two-space indentation. Unreadable input gives an empty map.
std::string serialize_window_states(const WindowStates& states);
WindowStates parse_window_states(std::string_view text);

// The file in `folder`: read (a missing or unreadable file gives an empty
// map), and written by atomic replace, so that a failed write (a full disk)
// leaves the earlier file whole.
WindowStates load_window_states(const std::filesystem::path& folder);
Result<void> save_window_states(const std::filesystem::path& folder, const WindowStates& states);

}  // namespace tavrin::desktop
