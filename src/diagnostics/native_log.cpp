#include "diagnostics/native_log.h"

#include <algorithm>

#include "platform/core/json.h"
#include "platform/core/system.h"
#include "platform/core/utf8.h"
#include "platform/fs/atomic_replace.h"
#include "platform/own_files/own_files.h"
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
  auto text = own_files::read_all(path, kNativeLogMaxBytes);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return std::move(text).value();
}

// What the last append or rewrite of this process left in the file: its
// line count and whether it is UTF-8, together with the file's stamp at that
// moment, and the file itself, kept open for the next append. While the file
// still carries that stamp, an append counts its lines from here instead of
// reading the file back; when it differs (another instance wrote to it,
// someone cut, edited or replaced it), the append reads the file as before.
// Guarded by native_log_lock; never destroyed, since the fatal-error hook
// may still append while the process ends.
struct KnownLog {
  std::filesystem::path path;
  own_files::FileStamp stamp;
  std::size_t lines = 0;
  bool utf8 = false;
  // Every line was serialised here: the file is what this process's last
  // rewrite left, plus its own appends since.
  bool canonical = false;
};
struct LogState {
  own_files::LineAppender appender;
  std::optional<KnownLog> known;
};

LogState& log_state() {
  static LogState* const state = new LogState;
  return *state;
}

std::size_t line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The last `count` lines of a text that ends in a line feed.
std::string_view newest_lines(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && seen++ == count) break;
  }
  return text.substr(start);
}

// Replaces the file's content with lines serialised here. The caller holds
// native_log_lock.
void replace_log(const std::filesystem::path& path, std::string content) {
  LogState& state = log_state();
  // The file held open is about to be replaced.
  state.appender.reset();
  state.known.reset();
  if (!fs::write_file_atomically_unflushed(path, content)) return;
  // Only a file that carries what was just written is remembered.
  auto stamp = own_files::stamp_of(path);
  if (stamp && stamp->size == static_cast<std::int64_t>(content.size())) {
    state.known = KnownLog{path, *stamp, line_feeds(content), utf8::is_valid(content), true};
  }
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
  LogState& state = log_state();
  auto& known = state.known;
  const auto appended = state.appender.append(path, line);

  std::size_t lines = 0;
  bool is_utf8 = false;
  if (appended && appended->after && known && known->path.native() == path.native() &&
      known->stamp == appended->before) {
    // The file is as this process left it, plus the line: whether or not a
    // line feed had to go first, each line feed of the line adds one line.
    lines = known->lines + line_feeds(line);
    is_utf8 = known->utf8 && utf8::is_valid(line);
    known->stamp = *appended->after;
    known->lines = lines;
    known->utf8 = is_utf8;
  } else {
    // The read-back also sees lines that other processes or a failed write left.
    std::optional<own_files::FileStamp> stamp;
    const auto text = own_files::read_all(path, kNativeLogMaxBytes, stamp);
    known.reset();
    if (!text) return;
    lines = count_native_log_lines(*text);
    is_utf8 = utf8::is_valid(*text);
    // A file that changed while it was read is counted but not remembered.
    if (stamp) known = KnownLog{path, *stamp, lines, is_utf8, false};
  }
  if (!is_utf8 || lines <= kNativeLogMaxLines) return;
  if (known && known->canonical) {
    // Each line is already the canonical form of its entry, which is what
    // parsing and serialising the newest entries again would give.
    std::optional<own_files::FileStamp> stamp;
    const auto text = own_files::read_all(path, kNativeLogMaxBytes, stamp);
    if (text && stamp == known->stamp) {
      replace_log(path, std::string(newest_lines(*text, kNativeLogKeptEntries)));
      return;
    }
  }
  rewrite_native_log(path, read_native_log_entries(path));
}

std::vector<DesktopNativeLogEntry> read_native_log_entries(const std::filesystem::path& path) {
  std::vector<DesktopNativeLogEntry> entries;
  const auto text = read_utf8(path);
  if (!text) return entries;
  const std::uint64_t now = unix_time_ms();
  const auto lines = split_native_log_lines(*text);
  // Only blank lines give no entry, so the newest entries are found by
  // parsing from the end until there are enough; older lines are not parsed.
  entries.reserve(std::min(lines.size(), kNativeLogKeptEntries));
  for (auto it = lines.rbegin(); it != lines.rend() && entries.size() < kNativeLogKeptEntries; ++it) {
    if (auto entry = parse_native_log_line(*it, now)) entries.push_back(std::move(*entry));
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

void rewrite_native_log(const std::filesystem::path& path,
                        const std::vector<DesktopNativeLogEntry>& entries) {
  (void)own_files::create_parent_dirs(path);
  std::string content;
  for (const auto& entry : entries) {
    content += serialize_native_log_entry(entry);
    content.push_back('\n');
  }
  replace_log(path, std::move(content));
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
