#pragma once
// A temporary file as a writer under way holds it: open for writing, with the
// write lock that the atomic replace takes on each temporary it writes. A
// sweep keeps such a file, whatever its age, for as long as this object lives.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tavrin::testing {

class HeldTemporary {
 public:
  explicit HeldTemporary(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd_ < 0 || fcntl(fd_, F_OFD_SETLK, &lock) != 0) std::abort();
  }
  ~HeldTemporary() { ::close(fd_); }
  HeldTemporary(const HeldTemporary&) = delete;
  HeldTemporary& operator=(const HeldTemporary&) = delete;

 private:
  int fd_;
};

}  // namespace tavrin::testing
