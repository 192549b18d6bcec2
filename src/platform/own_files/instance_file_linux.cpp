/*
 * Keeps per-instance files in a shared folder, where a whole-file lock marks a file that an
 * instance still owns. create sweeps unheld files first, then makes a file under a new hex token
 * with O_EXCL, locks it, checks that its name still leads to it, and writes the bytes last. The
 * sweep removes a matching file only when it can take the lock itself and the name still leads to
 * the file it opened.
 */
#include "platform/own_files/instance_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/core/system.h"
#include "platform/fs/fs.h"
#include "platform/fs_lock/fs_lock.h"

namespace tavrin::own_files {
namespace {

constexpr std::size_t kTokenDigits = 16;

bool is_instance_name(std::string_view name, std::string_view family, std::string_view extension) {
  if (!name.starts_with(family) || !name.ends_with(extension)) return false;
  name.remove_suffix(extension.size());
  // Example: family "tray", extension ".png", name "tray-icon-0123456789abcdef.png": without
  // ".png" it is 26 characters, at least 4 + 16 + 1, its last 16 are hex digits and the one before
  // them is '-', so it matches.
  if (name.size() < family.size() + kTokenDigits + 1) return false;
  const std::string_view token = name.substr(name.size() - kTokenDigits);
  return name[name.size() - kTokenDigits - 1] == '-' &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the name still leads to the file open in `fd`.
bool name_leads_to(int dir_fd, const char* name, int fd) {
  // AT_SYMLINK_NOFOLLOW stats a symlink itself, so a link put in the file's place never matches
  // the open file's device and inode.
  struct stat by_name {}, open {};
  return fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         by_name.st_dev == open.st_dev && by_name.st_ino == open.st_ino;
}

}  // namespace

void remove_unheld_instance_files(const std::filesystem::path& dir, std::string_view family,
                                  std::string_view extension) {
  const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (!is_instance_name(name, family, extension)) continue;
    // O_NONBLOCK keeps a FIFO under a matching name from stalling the open, and O_NOFOLLOW refuses
    // a symlink.
    const UniqueFd fd(openat(dir_fd.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    // Held by its lock while the lock is ours, it is no one else's: removed
    // only while the name still leads to it.
    auto taken = fs_lock::try_lock_whole_file(fd.get());
    if (taken && *taken && name_leads_to(dir_fd.get(), name.c_str(), fd.get())) unlinkat(dir_fd.get(), name.c_str(), 0);
  }
}

Result<InstanceFile> InstanceFile::create(const std::filesystem::path& dir, std::string_view family,
                                          std::string_view stem, std::string_view extension,
                                          std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // create_directories answers true only when it made a folder, so an existing folder keeps its
  // mode.
  if (std::filesystem::create_directories(dir, ec)) (void)::chmod(dir.c_str(), 0700);
  if (ec) return Error::os(ec.value());
  remove_unheld_instance_files(dir, family, extension);
  // A sweep of another instance may find the new file before it is locked
  // and remove it: then it is made again under another name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::filesystem::path file = dir / (std::string(stem) + "-" + sys::random_hex(kTokenDigits / 2) + std::string(extension));
    // O_EXCL turns a name that is already taken into EEXIST, which draws a new token.
    fs::File opened(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!opened.is_open()) {
      if (errno == EEXIST) continue;
      return Error::os(errno);
    }
    auto locked = fs_lock::try_lock_whole_file(opened.fd());
    if (!locked) return std::move(locked).error();
    // When another holder has the lock, or the name no longer leads to this file, the loop moves
    // on to a new name.
    if (!*locked || !name_leads_to(AT_FDCWD, file.c_str(), opened.fd())) continue;
    if (auto written = opened.write_all(bytes); !written) {
      ::unlink(file.c_str());
      return std::move(written).error();
    }
    return InstanceFile(file, std::move(opened));
  }
  return Error::os(EEXIST);
}

// Unlinks before closing, so the lock lasts until the name is gone and no sweep can find the file
// unlocked.
void InstanceFile::remove() {
  if (!file_.is_open()) return;
  ::unlink(path_.c_str());
  (void)file_.close();
}

}  // namespace tavrin::own_files
