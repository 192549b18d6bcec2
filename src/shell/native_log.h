#pragma once
// The diagnostics log: desktop-runtime.jsonl in the application-data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/app.h"

namespace tavrin::shell {

std::uint64_t unix_time_ms();
std::optional<std::filesystem::path> native_log_path(const desktop::AppHandle& app);

// Records one event; message and detail are redacted first. Never fails visibly.
void append_native_log(const desktop::AppHandle& app, std::string_view level, std::string_view area,
                       std::string message, std::optional<std::string> detail = std::nullopt);
void append_native_log_str(const desktop::AppHandle& app, std::string_view level,
                           std::string_view area, std::string_view message,
                           std::optional<std::string> detail = std::nullopt);

}  // namespace tavrin::shell
