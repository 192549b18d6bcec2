#include "platform/fs/atomic_replace.h"

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/core/system.h"
#include "platform/core/utf8.h"

namespace tavrin::fs {
namespace {

constexpr unsigned kTemporaryAttempts = 32;
constexpr std::int64_t kStaleAfterNs = 600LL * 1'000'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string file_name_text(const std::filesystem::path& p) { return utf8::lossy(p.filename().native()); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The attempts of `create_temp_sibling`, in a folder already open. The file
// is private (0600) while it is written: it may hold a copy of a private file.
Result<TempSiblingFile> create_temp_in(const Folder& folder, const std::filesystem::path& target,
                                       std::uint64_t millis) {
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    auto temp = temp_sibling_path(target, millis, attempt);
    bool exists = false;
    auto file = folder.create_new(temp.filename().native(), exists, 0600);
    if (file) return TempSiblingFile{std::move(temp), std::move(file).value()};
    if (!exists) return std::move(file).error();
  }
  return make_error(std::string(kNoUniqueTemporaryText));
}

}  // namespace

std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t millis,
                                        unsigned attempt) {
  std::string name = file_name_text(target) + "." + std::to_string(millis) + "." + std::to_string(attempt) + ".tmp";
  if (!target.has_filename()) return target / name;
  return target.parent_path() / name;
}

bool is_temporary_name_of(std::string_view entry_name, std::string_view target_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry_name.size() < target_name.size() + 1 + kSuffix.size() || !entry_name.starts_with(target_name) ||
      entry_name[target_name.size()] != '.' || !entry_name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view middle =
      entry_name.substr(target_name.size() + 1, entry_name.size() - target_name.size() - 1 - kSuffix.size());
  const std::size_t dot = middle.find('.');
  return dot != std::string_view::npos && all_digits(middle.substr(0, dot)) && all_digits(middle.substr(dot + 1));
}

Result<TempSiblingFile> create_temp_sibling(const std::filesystem::path& target, std::uint64_t millis) {
  const auto folder = TAVRIN_TRY(Folder::open(temp_sibling_path(target, millis, 0).parent_path(), false));
  return create_temp_in(folder, target, millis);
}

Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
  return replace_by_rename(temp, target);
}

void sweep_stale_temporaries(const std::filesystem::path& target, std::int64_t now_ns, bool no_symlinks) {
  if (!target.has_filename() || !target.has_parent_path()) return;
  const std::string target_name = file_name_text(target);
  auto listing = DirListing::open(target.parent_path(), no_symlinks);
  if (!listing) return;
  for (;;) {
    auto entry = listing->next();
    if (!entry) break;  // the listing cannot go on: what was seen is swept
    if (!entry->has_value()) break;
    const auto& e = **entry;
    if (e.kind == FileKind::directory || e.kind == FileKind::symlink) continue;
    if (!is_temporary_name_of(utf8::lossy(e.name), target_name)) continue;
    auto info = listing->entry_info(e.name, false);
    if (!info || info->kind == FileKind::directory || info->kind == FileKind::symlink) continue;
    if (now_ns - info->mtime_ns <= kStaleAfterNs) continue;
    (void)listing->remove_entry(e.name);
  }
}

namespace {

Result<void> write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                              bool no_symlinks, bool flushed) {
  const std::string name = target.filename().native();
  if (name.empty()) return Error::os(EISDIR);
  sweep_stale_temporaries(target, now_ns(), no_symlinks);
  const auto folder = TAVRIN_TRY(Folder::open(target.parent_path(), no_symlinks));
  auto temp = TAVRIN_TRY(create_temp_in(folder, target, sys::wall_clock_ms()));
  const std::string temp_name = temp.path.filename().native();
  auto written = [&]() -> Result<void> {
    TAVRIN_TRY_VOID(temp.file.write_all(bytes));
    // The target's own bits, through the descriptor, before the move. Where
    // the file system takes no mode the file stays private.
    (void)temp.file.set_mode(folder.replacement_mode(name));
    if (flushed) TAVRIN_TRY_VOID(temp.file.sync());
    TAVRIN_TRY_VOID(temp.file.close());
    return flushed ? folder.rename_durably(temp_name, name) : folder.rename(temp_name, name);
  }();
  if (!written) {
    (void)temp.file.close();
    (void)folder.remove_file(temp_name);
  }
  return written;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                   bool no_symlinks) {
  return write_atomically(target, bytes, no_symlinks, true);
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text, bool no_symlinks) {
  return write_file_atomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), no_symlinks);
}

Result<void> write_file_atomically_unflushed(const std::filesystem::path& target, std::string_view text) {
  return write_atomically(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false,
                          false);
}

}  // namespace tavrin::fs
