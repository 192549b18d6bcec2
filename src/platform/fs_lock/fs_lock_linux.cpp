#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// A blocking wait for the lock on a thread of its own: the kernel hands a
// released lock to a blocked waiter at once, where retries without waiting
// would lose it to a holder that takes it again right away. The caller waits
// for the outcome up to its limit; past it, the thread owns the file and
// closes it as soon as it has the lock, which releases it. Until then the
// next caller that must wait for the same file takes over that wait rather
// than starting one more, so a lock held for hours costs one thread, not one
// per change tried meanwhile.
struct BlockingWait {
  explicit BlockingWait(UniqueFd file) : fd(std::move(file)) {}

  void run() {
    int failure = 0;
    while (set_whole_file_lock(fd.get(), F_WRLCK, F_OFD_SETLKW) != 0) {
      // A signal handled while waiting interrupts the wait, not the change.
      if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
    std::lock_guard hold(mutex);
    finished = true;
    if (abandoned) {
      fd.reset();
      return;
    }
    error = failure;
    done.notify_one();
  }

  std::mutex mutex;
  std::condition_variable done;
  UniqueFd fd;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
};

// The file a descriptor is open on, as the lock sees it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// Waits that their callers gave up on and that still wait for the lock.
std::mutex abandoned_mutex;
std::map<FileIdentity, std::shared_ptr<BlockingWait>> abandoned_waits;

// An abandoned wait on the file, now the caller's; none when there is none
// or it has ended.
std::shared_ptr<BlockingWait> adopt_abandoned(const FileIdentity& file) {
  std::lock_guard registry(abandoned_mutex);
  auto found = abandoned_waits.find(file);
  if (found == abandoned_waits.end()) return nullptr;
  auto wait = std::move(found->second);
  abandoned_waits.erase(found);
  std::lock_guard hold(wait->mutex);
  if (wait->finished) return nullptr;
  wait->abandoned = false;
  return wait;
}

void abandon(const FileIdentity& file, std::shared_ptr<BlockingWait> wait) {
  std::lock_guard registry(abandoned_mutex);
  abandoned_waits[file] = std::move(wait);
}

}  // namespace

Result<LockFile> LockFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::os(errno);
  return LockFile(fd);
}

Result<bool> LockFile::lock_exclusive(std::chrono::milliseconds limit) {
  if (!fd_.valid()) return Error::os(EBADF);
  // Most of the time the file is free.
  auto free = try_lock_whole_file(fd_.get());
  if (!free || free.value()) return free;
  if (limit.count() <= 0) {
    fd_.reset();
    return false;
  }
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return Error::os(errno);
  const FileIdentity file{st.st_dev, st.st_ino};
  auto wait = adopt_abandoned(file);
  if (wait) {
    fd_.reset();
  } else {
    wait = std::make_shared<BlockingWait>(std::move(fd_));
    try {
      std::thread([wait] { wait->run(); }).detach();
    } catch (const std::system_error& failure) {
      return Error::os(failure.code().value());
    }
  }
  std::unique_lock hold(wait->mutex);
  if (!wait->done.wait_for(hold, limit, [&] { return wait->finished; })) {
    wait->abandoned = true;
    hold.unlock();
    abandon(file, std::move(wait));
    return false;
  }
  fd_ = std::move(wait->fd);
  if (wait->error != 0) return Error::os(wait->error);
  return true;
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
