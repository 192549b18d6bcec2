#include "diagnostics/native_log.h"

#include <algorithm>

#include "platform/core/json.h"
#include "platform/core/system.h"
#include "platform/core/utf8.h"
#include "platform/fs/atomic_replace.h"
#include "platform/log_file/log_file.h"
#include "diagnostics/redaction.h"

namespace tavrin::diagnostics {
namespace {

void append_redacted(const desktop::AppHandle& app, std::string_view level, std::string_view area,
                     std::string_view message, const std::optional<std::string>& detail) {
  // Clock, redaction and path come before the lock, which guards file work only.
  DesktopNativeLogEntry entry{unix_time_ms(), std::string(level), std::string(area),
                              redact_text(message), std::nullopt};
  if (detail) entry.detail = redact_text(*detail);
  const auto path = native_log_path(app);
  if (!path) return;
  append_native_log_entry(*path, entry);
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto text = log_file::read_all(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

std::uint64_t unix_time_ms() { return sys::wall_clock_ms(); }

std::optional<std::filesystem::path> native_log_path(const desktop::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "diagnostics" / "desktop-runtime.jsonl";
}

NativeLogLock& native_log_lock() {
  static NativeLogLock lock;
  return lock;
}

void append_native_log(const desktop::AppHandle& app, std::string_view level, std::string_view area,
                       std::string message, std::optional<std::string> detail) {
  append_redacted(app, level, area, message, detail);
}

void append_native_log_str(const desktop::AppHandle& app, std::string_view level,
                           std::string_view area, std::string_view message,
                           std::optional<std::string> detail) {
  append_redacted(app, level, area, message, detail);
}

void append_native_log_entry(const std::filesystem::path& path, const DesktopNativeLogEntry& entry) {
  NativeLogLock& lock = native_log_lock();
  if (lock.held_by_this_thread()) return;
  std::lock_guard guard(lock);

  std::string line = serialize_native_log_entry(entry);
  line.push_back('\n');
  (void)log_file::append_line(path, line);

  // The read-back also sees lines that other processes or a failed write left.
  const auto text = read_utf8(path);
  if (!text || count_native_log_lines(*text) <= kNativeLogMaxLines) return;
  rewrite_native_log(path, read_native_log_entries(path));
}

std::vector<DesktopNativeLogEntry> read_native_log_entries(const std::filesystem::path& path) {
  std::vector<DesktopNativeLogEntry> entries;
  const auto text = read_utf8(path);
  if (!text) return entries;
  const std::uint64_t now = unix_time_ms();
  const auto lines = split_native_log_lines(*text);
  entries.reserve(std::min(lines.size(), kNativeLogKeptEntries * 2));
  for (const std::string_view line : lines) {
    if (auto entry = parse_native_log_line(line, now)) entries.push_back(std::move(*entry));
  }
  if (entries.size() > kNativeLogKeptEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kNativeLogKeptEntries));
  }
  return entries;
}

void rewrite_native_log(const std::filesystem::path& path,
                        const std::vector<DesktopNativeLogEntry>& entries) {
  (void)log_file::create_parent_dirs(path);
  std::string content;
  for (const auto& entry : entries) {
    content += serialize_native_log_entry(entry);
    content.push_back('\n');
  }
  (void)fs::write_file_atomically(path, content);
}

std::string native_logs_json(const desktop::AppHandle& app) {
  const auto path = native_log_path(app);
  if (!path) return R"({"logPath":null,"entries":[]})";
  std::vector<DesktopNativeLogEntry> entries;
  {
    std::lock_guard guard(native_log_lock());
    entries = read_native_log_entries(*path);
  }
  std::string out = "{\"logPath\":";
  out += json_quote(utf8::lossy(path->string()));
  out += ",\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += serialize_native_log_entry(entries[i]);
  }
  out += "]}";
  return out;
}

}  // namespace tavrin::diagnostics
