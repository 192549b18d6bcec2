#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_lock/fs_lock.h"

namespace tavrin::fs_lock {
namespace {

// Offset 0 with length 0 covers the whole file, however far it grows.
int set_whole_file_lock(int fd, short type, int command) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  range.l_pid = 0;  // required to be 0 for open-file-description locks
  return fcntl(fd, command, &range);
}

}  // namespace

Result<LockFile> LockFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::os(errno);
  return LockFile(fd);
}

Result<void> LockFile::lock_exclusive() {
  if (!fd_.valid()) return Error::os(EBADF);
  for (;;) {
    if (set_whole_file_lock(fd_.get(), F_WRLCK, F_OFD_SETLKW) == 0) return {};
    // A signal handled while waiting interrupts the wait, not the change.
    if (errno != EINTR) return Error::os(errno);
  }
}

void LockFile::unlock() {
  if (fd_.valid()) set_whole_file_lock(fd_.get(), F_UNLCK, F_OFD_SETLK);
}

void LockFile::close() { fd_.reset(); }

Result<bool> try_lock_whole_file(int fd) {
  if (set_whole_file_lock(fd, F_WRLCK, F_OFD_SETLK) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  return Error::os(errno);
}

}  // namespace tavrin::fs_lock
