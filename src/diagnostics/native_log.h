#pragma once
// The diagnostics log: desktop-runtime.jsonl in the "diagnostics" folder of
// the application-data folder, one JSON record per line, oldest first. Writing
// never fails visibly: a log that cannot be written simply stays unchanged.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop/app.h"
#include "diagnostics/native_log_format.h"

namespace tavrin::diagnostics {

// The file is cut back to this many entries when an append leaves it with
// more than kNativeLogMaxLines lines; readers see at most this many.
inline constexpr std::size_t kNativeLogKeptEntries = 200;
inline constexpr std::size_t kNativeLogMaxLines = 400;
// What a read of the file takes in at most: 400 lines leave some 40 KiB to
// each, many times the longest entry the program or a page writes. A larger
// file reads as an unreadable one.
inline constexpr std::size_t kNativeLogMaxBytes = 16u << 20;

std::uint64_t unix_time_ms();
std::optional<std::filesystem::path> native_log_path(const desktop::AppHandle& app);

// Records one event; message and detail are redacted first. Never fails visibly.
void append_native_log(const desktop::AppHandle& app, std::string_view level, std::string_view area,
                       std::string message, std::optional<std::string> detail = std::nullopt);
void append_native_log_str(const desktop::AppHandle& app, std::string_view level,
                           std::string_view area, std::string_view message,
                           std::optional<std::string> detail = std::nullopt);

// The one process-wide lock around all file work on the log. It remembers
// the thread that holds it, so that a fatal-error hook running on that very
// thread can tell and give up its entry instead of deadlocking.
class NativeLogLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the owning thread can see its own id here; any other thread sees
  // either no owner or someone else.
  bool held_by_this_thread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};
NativeLogLock& native_log_lock();

// Appends the entry exactly as given (no redaction), then cuts the file back
// to the newest entries when it has grown past the bound. The line count is
// kept in memory with the file's stamp, and the file is kept open between
// appends; it is read back only when someone else changed it since this
// process last wrote it. Takes
// `native_log_lock` itself; when the calling thread already holds it the
// entry is dropped rather than waiting forever. This is the entry point for
// the fatal-error hook: give it the path captured when the hook was
// installed and the finished panic entry.
void append_native_log_entry(const std::filesystem::path& path, const DesktopNativeLogEntry& entry);

// The newest entries of the file (at most kNativeLogKeptEntries), oldest
// first; empty when the file is missing, unreadable or not UTF-8.
// The caller holds `native_log_lock`.
std::vector<DesktopNativeLogEntry> read_native_log_entries(const std::filesystem::path& path);

// Replaces the file's content with the entries, one canonical line each. The
// new content is written to a temporary sibling and renamed over the file,
// so a crash of the program or a full disk leaves the old log whole. It is
// not flushed: a trim comes every 200 appends, and a power cut right after
// one may at worst cost a diagnostics log its content.
// The caller holds `native_log_lock`; start-up trims with
//   std::lock_guard guard(native_log_lock());
//   rewrite_native_log(path, read_native_log_entries(path));
void rewrite_native_log(const std::filesystem::path& path,
                        const std::vector<DesktopNativeLogEntry>& entries);

// The answer of tauri_get_desktop_native_logs: {"logPath":…,"entries":[…]}.
std::string native_logs_json(const desktop::AppHandle& app);

}  // namespace tavrin::diagnostics
