#pragma once
// The asynchronous runtime: a bounded set of worker threads, started as tasks
// need them, that run tasks in the order they were spawned. Tasks are
// detached: nobody waits for them and they end on their own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/result.h"

namespace tavrin {

// Runs tasks on the runtime's workers. A task that throws ends the process
// through the fatal path, with the exception's text.
void spawn_task(std::function<void()> task);
// The same on a second set of workers kept for slow network work (the
// updater's requests), so that a server that answers slowly or not at all
// holds none of the workers that spawn_task's tasks need.
void spawn_network_task(std::function<void()> task);
// Starts a detached thread of its own (timers, listeners, watchers), for
// work that waits or runs for long and would otherwise hold a worker; fatal
// when the system refuses a thread.
void spawn_thread(std::function<void()> body);
// The same, answering the system's refusal instead, for a caller that
// reports it as an error of its own.
Result<void> try_spawn_thread(std::function<void()> body);

// A fixed set of worker threads that take tasks in the order they were pushed.
// Destroying the pool lets the workers run every task pushed before, then
// joins them. The runtime's own pool is never destroyed: its workers may still
// run while the process exits.
class WorkerPool {
 public:
  // Fatal when the system refuses a thread.
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void push(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tavrin
