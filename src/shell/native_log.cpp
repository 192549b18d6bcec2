#include "shell/native_log.h"

#include "platform/core/system.h"

namespace tavrin::shell {

// Placeholder until the log module lands: the clock is real, appends are dropped.
std::uint64_t unix_time_ms() { return sys::wall_clock_ms(); }

std::optional<std::filesystem::path> native_log_path(const desktop::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "diagnostics" / "desktop-runtime.jsonl";
}

void append_native_log(const desktop::AppHandle&, std::string_view, std::string_view, std::string,
                       std::optional<std::string>) {}
void append_native_log_str(const desktop::AppHandle&, std::string_view, std::string_view,
                           std::string_view, std::optional<std::string>) {}

}  // namespace tavrin::shell
