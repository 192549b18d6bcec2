#include "platform/fs/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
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

// Each temporary file carries a write lock for as long as it is written: an
// open file description lock, which goes with the writer's last descriptor,
// a killed writer's included. A sweep can so remove at once every temporary
// that nobody holds, whatever its age. 0, or the errno of the refusal.
int hold_while_written(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno;
}

bool is_lock_conflict(int err) { return err == EAGAIN || err == EACCES; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder still is the open file.
bool still_named(int dir_fd, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  return fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
         same_file(named, open);
}

// The attempts of `create_temp_sibling`, in a folder already open. The file
// is private (0600) while it is written: it may hold a copy of a private file.
Result<TempSiblingFile> create_temp_in(const Folder& folder, const std::filesystem::path& target,
                                       std::uint64_t millis) {
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    auto temp = temp_sibling_path(target, millis, attempt);
    const std::string name = temp.filename().native();
    bool exists = false;
    auto file = folder.create_new(name, exists, 0600);
    if (!file) {
      if (!exists) return std::move(file).error();
      continue;
    }
    // A sweep that looked at the new file before it was held takes it for a
    // leftover and removes it: the next name serves as well. Where the file
    // system has no such locks the file goes unheld, and sweeps go by age.
    const int held = hold_while_written(file->fd());
    if (is_lock_conflict(held) || (held == 0 && !still_named(folder.fd(), name, file->fd()))) continue;
    return TempSiblingFile{std::move(temp), std::move(file).value()};
  }
  return make_error(std::string(kNoUniqueTemporaryText));
}

// What a sweep found of one temporary file.
enum class Sweep { removed, held, unknown };

// Removes the temporary file `name` when no writer holds it. A read lock,
// which conflicts with a writer's, is held across the removal, so a writer
// that comes to hold the file after the look finds its lock refused.
// `unknown` where that cannot be told: no lock on this file system, a file
// that cannot be opened for reading, or one that is not a regular file.
Sweep remove_if_unheld(int dir_fd, const std::string& name) {
  const UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Sweep::unknown;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Sweep::unknown;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return is_lock_conflict(errno) ? Sweep::held : Sweep::unknown;
  if (still_named(dir_fd, name, fd.get())) (void)unlinkat(dir_fd, name.c_str(), 0);
  return Sweep::removed;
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
    if (remove_if_unheld(listing->fd(), e.name) != Sweep::unknown) continue;
    if (now_ns - info->mtime_ns <= kStaleAfterNs) continue;
    (void)listing->remove_entry(e.name);
  }
}

namespace {

// An unnamed file in the folder (O_TMPFILE), private; none where the file
// system has no such files. It gets a temporary name only once it is
// complete, just before the move, so that no one can open it while it is
// written and a writer killed meanwhile leaves nothing behind.
File open_unnamed(const Folder& folder) {
  return File(openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
}

// Gives the unnamed file the first free temporary name. Linking a descriptor
// itself (AT_EMPTY_PATH) needs a privilege; its entry under /proc does not.
// `linked` stays false when no name could be given for another reason than
// names in use.
Result<std::string> link_unnamed(const Folder& folder, const File& file, const std::filesystem::path& target,
                                 std::uint64_t millis, bool& linked) {
  linked = false;
  const std::string own_entry = "/proc/self/fd/" + std::to_string(file.fd());
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::string name = temp_sibling_path(target, millis, attempt).filename().native();
    int rc = linkat(file.fd(), "", folder.fd(), name.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST) rc = linkat(AT_FDCWD, own_entry.c_str(), folder.fd(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc == 0) {
      linked = true;
      return name;
    }
    if (errno != EEXIST) return Error::os(errno);
  }
  linked = true;
  return make_error(std::string(kNoUniqueTemporaryText));
}

// The end of both ways: the target's own bits, given through the descriptor
// only now (where the file system takes no mode the file stays private),
// then close (which may report a delayed write error) and the move. A second
// descriptor keeps the lock until the move is done.
Result<void> complete_temporary(const Folder& folder, File& file, const std::string& temp_name,
                                const std::string& name, bool flushed) {
  (void)file.set_mode(folder.replacement_mode(name));
  const UniqueFd holder(fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
  TAVRIN_TRY_VOID(file.close());
  return flushed ? folder.rename_durably(temp_name, name) : folder.rename(temp_name, name);
}

// Writes through an unnamed file; none when the file system cannot give the
// finished file a name, so that the caller writes through a named one.
std::optional<Result<void>> write_unnamed(const Folder& folder, const std::filesystem::path& target,
                                          const std::string& name, std::span<const std::uint8_t> bytes,
                                          bool flushed) {
  File file = open_unnamed(folder);
  if (!file.is_open()) return std::nullopt;
  (void)hold_while_written(file.fd());
  if (auto written = file.write_all(bytes); !written) return written;
  if (flushed) {
    if (auto synced = file.sync(); !synced) return synced;
  }
  bool linked = false;
  auto temp_name = link_unnamed(folder, file, target, sys::wall_clock_ms(), linked);
  if (!linked) return std::nullopt;
  if (!temp_name) return Result<void>(std::move(temp_name).error());
  auto done = complete_temporary(folder, file, *temp_name, name, flushed);
  if (!done) (void)folder.remove_file(*temp_name);
  return done;
}

Result<void> write_named(const Folder& folder, const std::filesystem::path& target, const std::string& name,
                         std::span<const std::uint8_t> bytes, bool flushed) {
  auto temp = TAVRIN_TRY(create_temp_in(folder, target, sys::wall_clock_ms()));
  const std::string temp_name = temp.path.filename().native();
  auto written = [&]() -> Result<void> {
    TAVRIN_TRY_VOID(temp.file.write_all(bytes));
    if (flushed) TAVRIN_TRY_VOID(temp.file.sync());
    return complete_temporary(folder, temp.file, temp_name, name, flushed);
  }();
  if (!written) {
    (void)temp.file.close();
    (void)folder.remove_file(temp_name);
  }
  return written;
}

Result<void> write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                              bool no_symlinks, bool flushed) {
  const std::string name = target.filename().native();
  if (name.empty()) return Error::os(EISDIR);
  sweep_stale_temporaries(target, now_ns(), no_symlinks);
  const auto folder = TAVRIN_TRY(Folder::open(target.parent_path(), no_symlinks));
  if (auto done = write_unnamed(folder, target, name, bytes, flushed)) return std::move(*done);
  return write_named(folder, target, name, bytes, flushed);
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
