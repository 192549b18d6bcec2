#pragma once
// An exclusive lock over a whole file that other processes respect: an
// open-file-description lock, so it also excludes other handles of this
// process. The file itself is never written.

#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace tavrin::fs_lock {

class LockFile {
 public:
  // Opens the file for reading and writing, creating it when missing and
  // never truncating it.
  static Result<LockFile> open(const std::filesystem::path& path);

  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  // Takes the lock, waiting up to `limit` while another holder keeps it;
  // false when one still did at the limit. The file is then closed (the
  // handle is spent), and a wait that the limit cut short leaves no lock
  // behind: should the lock come free later, it is released at once. The
  // next wait for the same file goes on from that one, so waits that keep
  // running out hold one thread between them.
  Result<bool> lock_exclusive(std::chrono::milliseconds limit);
  // Releases the lock; a failure is ignored (closing releases it anyway).
  void unlock();
  void close();

  bool is_open() const { return fd_.valid(); }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// Takes the same exclusive lock over the whole of an open file without
// waiting: false when another holder has it. The lock lasts until the last
// descriptor of that open goes.
Result<bool> try_lock_whole_file(int fd);

}  // namespace tavrin::fs_lock
