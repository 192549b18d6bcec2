/*
 * Runs queued tasks on two WorkerPool instances, each built on first use and never destroyed: one
 * sized from the core count for spawn_task, one of eight workers for spawn_network_task. In a
 * pool, push appends under mutex_ and wakes one worker, and work takes tasks in push order.
 * spawn_thread and try_spawn_thread start detached threads outside the pools, and only
 * try_spawn_thread answers a refusal instead of ending the process.
 */
#include "platform/core/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/core/panic.h"

namespace tavrin {
namespace {

[[noreturn]] void refused_thread(const std::system_error& e) {
  panic(std::string("failed to spawn thread: ") + e.what());
}

// hardware_concurrency may answer 0 when the count is unknown, which the clamp raises to 4; a
// 32-core machine gets 16.
WorkerPool& pool() {
  // Never destroyed: workers may still run while the process exits.
  static WorkerPool* instance = new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16));
  return *instance;
}
// Network work mostly waits, so its workers do not follow the core count.
WorkerPool& network_pool() {
  static WorkerPool* instance = new WorkerPool(8);
  return *instance;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      refused_thread(e);
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      // The wait ends only with a task queued or stopping_ set, so an empty queue here means the
      // pool is stopping and every earlier task has been taken.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so the other workers keep taking tasks meanwhile.
    task();
  }
}

void spawn_task(std::function<void()> task) { pool().push(std::move(task)); }
void spawn_network_task(std::function<void()> task) { network_pool().push(std::move(task)); }

void spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    refused_thread(e);
  }
}

Result<void> try_spawn_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error::os(e.code().value());
  }
  return {};
}

}  // namespace tavrin
