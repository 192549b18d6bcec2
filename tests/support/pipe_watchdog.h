#pragma once
// For tests of code that must never wait on a named pipe: should the code
// under test still be waiting after a generous deadline, the watchdog opens
// the pipe's other end once and closes it again, which ends any open or read
// that waits on it, so that the test fails instead of hanging.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavrin::testing {

class PipeWatchdog {
 public:
  explicit PipeWatchdog(std::filesystem::path pipe, std::chrono::seconds deadline = std::chrono::seconds(10))
      : pipe_(std::move(pipe)), thread_([this, deadline] {
          std::unique_lock lock(mutex_);
          if (stop_.wait_for(lock, deadline, [this] { return stopped_; })) return;
          fired_ = true;
          // Both ends at once: a waiting reader and a waiting writer alike go on.
          const int fd = ::open(pipe_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }) {}
  ~PipeWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  PipeWatchdog(const PipeWatchdog&) = delete;
  PipeWatchdog& operator=(const PipeWatchdog&) = delete;

  // Whether the deadline passed with the code still waiting.
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::filesystem::path pipe_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace tavrin::testing
