#pragma once
// Entries that the web client writes into the diagnostics log. Its texts are
// outside input: the level is one of three, the area becomes a short slug,
// and message and detail are redacted, cleaned and capped before the append.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::desktop {
class AppHandle;
}

namespace tavrin::diagnostics {

inline constexpr std::size_t kWebLogMessageMaxChars = 240;
inline constexpr std::size_t kWebLogDetailMaxChars = 2000;
inline constexpr std::size_t kWebLogAreaMaxChars = 48;

// "warn" for warn/warning, "error" for error (any case, surrounding white
// space ignored), "info" for anything else.
std::string_view normalize_web_log_level(std::string_view level);
// ASCII letters and digits lower-cased, "-", ":" and "_" kept, each white
// space character a "-", the rest dropped; at most 48 characters, without
// leading or trailing "-"; "web-runtime" when nothing is left.
std::string web_log_area_slug(std::string_view area);

// Drops the entry when nothing of the message is left after cleaning.
void append_web_native_log(const desktop::AppHandle& app, std::string_view level,
                           std::string_view area, std::string_view message,
                           std::optional<std::string_view> detail);

}  // namespace tavrin::diagnostics
