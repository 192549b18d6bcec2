#pragma once
// Managed states of the shell whose behaviour lives in the quit flow, the tray
// menu and the Quick Capture window.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop/menu.h"

namespace tavrin::shell {

// Atomics only: the quit flow holds no lock.
struct QuitState {
  std::atomic<std::uint64_t> request_generation{0};
  std::atomic<std::uint64_t> handled_generation{0};
  std::atomic<bool> quit_requested{false};
};

// The tray menu's "Open at Login" check item, once the menu exists.
struct TrayAutostartItem {
  std::mutex mutex;
  desktop::MenuItemPtr item;
};

struct CaptureCloseState {
  std::mutex mutex;
  std::optional<std::uint64_t> pending_close;
  std::uint64_t generation = 0;
};

}  // namespace tavrin::shell
