#include "platform/core/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/panic.h"

namespace tavrin {
namespace {

// Up to `max_workers` threads; a new one starts when a task arrives and every
// running worker is busy.
class Pool {
 public:
  explicit Pool(std::size_t max_workers) : max_workers_(max_workers) {}

  void push(std::function<void()> task) {
    bool start_worker = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (idle_ < queue_.size() && workers_ < max_workers_) {
        ++workers_;
        start_worker = true;
      }
    }
    ready_.notify_one();
    if (start_worker) spawn_thread([this] { work(); });
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

// Never destroyed: workers may still run while the process exits.
Pool& pool() {
  static Pool* instance = new Pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16));
  return *instance;
}
// Network work mostly waits, so its workers do not follow the core count.
Pool& network_pool() {
  static Pool* instance = new Pool(8);
  return *instance;
}

}  // namespace

void spawn_task(std::function<void()> task) { pool().push(std::move(task)); }
void spawn_network_task(std::function<void()> task) { network_pool().push(std::move(task)); }

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    panic(std::string("failed to spawn thread: ") + e.what());
  }
}


}  // namespace tavrin
