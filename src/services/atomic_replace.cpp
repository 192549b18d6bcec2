/*
 * Replaces a file by writing a uniquely named temporary sibling and renaming it over the target.
 * write_file_atomically runs the whole sequence: it sweeps the target's temporaries older than ten
 * minutes, opens the parent folder, creates a temporary inside it by trying numbered names,
 * writes, syncs and closes it, then renames it durably over the target through that folder. On
 * failure it closes and removes the temporary. create_temp_sibling and replace_file offer the same
 * steps by path to callers who manage the temporary themselves.
 */
#include "services/atomic_replace.h"

#include <cerrno>
#include <chrono>

#include "platform/core/utf8.h"
#include "diagnostics/native_log.h"
#include "platform/log_file/log_file.h"

namespace tavrin::services {
namespace {

// Attempts 0 to 31 are tried before giving up.
constexpr unsigned kTemporaryAttempts = 32;
// 600 s in nanoseconds, well within int64.
constexpr std::int64_t kStaleAfterNs = 600LL * 1'000'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string file_name_text(const std::filesystem::path& p) {
  return utf8::lossy(p.filename().native());
}

}  // namespace

std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t millis,
                                        unsigned attempt) {
  // Target "a/b.json", millis 123 and attempt 2 give "a/b.json.123.2.tmp"; a target with no file
  // name gets ".123.2.tmp" placed inside it.
  std::string name = file_name_text(target) + "." + std::to_string(millis) + "." + std::to_string(attempt) + ".tmp";
  if (!target.has_filename()) return target / name;
  return target.parent_path() / name;
}

// The attempts of `create_temp_sibling`, in a folder already open.
Result<TempSiblingFile> create_temp_in(const fs::Folder& folder, const std::filesystem::path& target,
                                       std::uint64_t millis) {
  // Only a name that already exists leads to the next attempt; any other failure is returned at
  // once.
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    auto temp = temp_sibling_path(target, millis, attempt);
    bool exists = false;
    auto file = folder.create_new(temp.filename().native(), exists);
    if (file) return TempSiblingFile{std::move(temp), std::move(file).value()};
    if (!exists) return std::move(file).error();
  }
  return make_error(std::string(kNoUniqueTemporaryText));
}

Result<TempSiblingFile> create_temp_sibling(const std::filesystem::path& target, std::uint64_t millis) {
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    auto temp = temp_sibling_path(target, millis, attempt);
    bool exists = false;
    auto file = fs::create_new_file(temp, exists);
    if (file) return TempSiblingFile{std::move(temp), std::move(file).value()};
    if (!exists) return std::move(file).error();
  }
  return make_error(std::string(kNoUniqueTemporaryText));
}

Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
  return fs::replace_by_rename(temp, target);
}


void sweep_stale_temporaries(const std::filesystem::path& target, std::int64_t now_ns, bool no_symlinks) {
  // A path without file name or parent, or a folder that cannot be listed, is left alone without
  // error.
  if (!target.has_filename() || !target.has_parent_path()) return;
  const std::string target_name = file_name_text(target);
  auto listing = fs::DirListing::open(target.parent_path(), no_symlinks);
  if (!listing) return;
  for (;;) {
    auto entry = listing->next();
    if (!entry) break;  // the listing cannot go on: what was seen is swept
    if (!entry->has_value()) break;
    const auto& e = **entry;
    if (e.kind == fs::FileKind::directory || e.kind == fs::FileKind::symlink) continue;
    if (!log_file::is_temporary_name_of(utf8::lossy(e.name), target_name)) continue;
    auto info = listing->entry_info(e.name, false);
    if (!info || info->kind == fs::FileKind::directory || info->kind == fs::FileKind::symlink) continue;
    // Entries written within the last 600 s are kept, and so are those dated after now_ns, whose
    // difference is negative.
    if (now_ns - info->mtime_ns <= kStaleAfterNs) continue;
    (void)listing->remove_entry(e.name);
  }
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                   bool no_symlinks) {
  const std::string name = target.filename().native();
  // An empty file name is refused before any sweep or folder access.
  if (name.empty()) return Error::os(EISDIR);
  sweep_stale_temporaries(target, now_ns(), no_symlinks);
  const auto folder = TAVRIN_TRY(fs::Folder::open(target.parent_path(), no_symlinks));
  auto temp = TAVRIN_TRY(create_temp_in(folder, target, diagnostics::unix_time_ms()));
  const std::string temp_name = temp.path.filename().native();
  // Data, sync, close, then rename: the target is replaced only by a temporary whose content has
  // been flushed.
  auto written = [&]() -> Result<void> {
    TAVRIN_TRY_VOID(temp.file.write_all(bytes));
    TAVRIN_TRY_VOID(temp.file.sync());
    TAVRIN_TRY_VOID(temp.file.close());
    return folder.rename_durably(temp_name, name);
  }();
  // Cleanup ignores its own failures and the first error is returned.
  if (!written) {
    (void)temp.file.close();
    (void)folder.remove_file(temp_name);
  }
  return written;
}

}  // namespace tavrin::services
