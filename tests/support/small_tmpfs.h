#pragma once
// A small tmpfs for full-disk tests (and others that need a file system
// mounted with flags of their own). A child process mounts it in a mount
// namespace of its own and keeps it until it is killed; the test reaches the
// file system through /proc/<child>/root, so nothing is mounted where the
// rest of the machine can see it and nothing stays mounted after a crash.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tavrin::testing {

class SmallTmpfs {
 public:
  // `flags` are mount(2) flags, such as MS_NOEXEC.
  explicit SmallTmpfs(std::size_t bytes, unsigned long flags = 0) {
    const auto mount_point = dir_ / "mnt";
    std::filesystem::create_directories(mount_point);
    const std::string target = mount_point.string();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
      refusal_ = "pipe: " + std::string(std::strerror(errno));
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      // Only system calls from here on: the parent may have other threads.
      int error = 0;
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", target.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        error = errno;
      }
      (void)!::write(status_pipe[1], &error, sizeof error);
      if (error != 0) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(status_pipe[1]);
    int error = -1;
    const bool told = child_ > 0 && ::read(status_pipe[0], &error, sizeof error) == sizeof error;
    ::close(status_pipe[0]);
    if (child_ < 0) {
      refusal_ = "fork: " + std::string(std::strerror(errno));
    } else if (!told || error != 0) {
      refusal_ = "cannot mount a private tmpfs here: " + std::string(told ? std::strerror(error) : "no answer");
      reap();
    } else {
      root_ = std::filesystem::path("/proc") / std::to_string(child_) / "root" / mount_point.relative_path();
    }
  }
  ~SmallTmpfs() { reap(); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return !root_.empty(); }
  const std::string& refusal() const { return refusal_; }
  // The root of the file system, as this process reaches it.
  const std::filesystem::path& path() const { return root_; }

  // Writes zeros to `file` until the file system refuses more; answers the
  // number of bytes it took.
  static std::size_t fill(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const std::string block(4096, '\0');
    std::size_t total = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    return total;
  }

 private:
  void reap() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    root_.clear();
  }

  TempDir dir_;
  pid_t child_ = -1;
  std::filesystem::path root_;
  std::string refusal_;
};

}  // namespace tavrin::testing
