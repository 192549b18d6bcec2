#pragma once
// An exclusive lock over a whole file that other processes respect: an
// open-file-description lock, so it also excludes other handles of this
// process. The file itself is never written.

#include <filesystem>
#include <utility>

#include "platform/core/result.h"

namespace tavrin::fs_lock {

class LockFile {
 public:
  // Opens the file for reading and writing, creating it when missing and
  // never truncating it.
  static Result<LockFile> open(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { close(); }

  // Waits, without a time limit, until no other holder keeps the file locked.
  Result<void> lock_exclusive();
  // Releases the lock; a failure is ignored (closing releases it anyway).
  void unlock();
  void close();

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavrin::fs_lock
