#pragma once
// The line format of the diagnostics log, without any file or clock access:
// one compact JSON object per record, and a strict reader that turns every
// line it cannot take as a record into a "legacy" entry instead of failing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::diagnostics {

struct DesktopNativeLogEntry {
  std::uint64_t tsMs = 0;
  std::string level;
  std::string area;
  std::string message;
  std::optional<std::string> detail;

  bool operator==(const DesktopNativeLogEntry&) const = default;
};

// {"tsMs":…,"level":…,"area":…,"message":…,"detail":…|null}, without a line
// feed. Texts that are not valid UTF-8 are written with U+FFFD in place of
// the bad bytes, so serialising cannot fail and the line is always UTF-8.
std::string serialize_native_log_entry(const DesktopNativeLogEntry& entry);

// None for a blank line. A line that is not exactly one record (an object
// with the four required keys, or an array of the five fields) becomes a
// legacy entry stamped `legacy_ts_ms`, whose message is the trimmed line.
std::optional<DesktopNativeLogEntry> parse_native_log_line(std::string_view line,
                                                           std::uint64_t legacy_ts_ms);
// The same, stamping legacy entries with the current time.
std::optional<DesktopNativeLogEntry> parse_native_log_line(std::string_view line);

// Lines as the log counts them: split at each line feed; the piece after the
// last line feed counts only when it is not empty; blank lines count.
std::size_t count_native_log_lines(std::string_view text);
// Those lines, each without its line feed and one carriage return before it.
std::vector<std::string_view> split_native_log_lines(std::string_view text);

}  // namespace tavrin::diagnostics
