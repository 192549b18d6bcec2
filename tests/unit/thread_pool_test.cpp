/*
 * Checks the task pool from outside. Tasks handed to spawn_task must each run exactly once and
 * never on the thread that pushed them. A one-worker WorkerPool must keep push order, and
 * destroying a pool must finish its queue and join its threads. An exception thrown by a task must
 * end the process through the panic hook. Results the tasks write live in heap objects or atomics
 * that the tasks capture, so the test can read them once the tasks are done.
 */
#include "platform/core/thread_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/panic.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Counts finished tasks and lets the test wait for a number of them.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;

  void one() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Waits at most 60 seconds and returns false on time-out, so a lost task fails the test instead
  // of hanging it. The predicate also covers spurious wake-ups and a count already reached before
  // the wait began.
  bool wait_for(std::size_t expected) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return count >= expected; });
  }
};

TEST(SpawnTask, RunsEveryTaskPushedFromManyThreadsOnTheWorkers) {
  constexpr std::size_t kPushers = 4;
  constexpr std::size_t kEach = 500;
  // Held on the heap and captured by value, so the counters stay alive even if tasks run after the
  // pusher threads have ended. Each task owns one slot, p * kEach + i, so pusher 2's task 3 is
  // slot 1003.
  auto ran = std::make_shared<std::array<std::atomic<int>, kPushers * kEach>>();
  auto on_caller = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<Finished>();
  std::vector<std::thread> pushers;
  for (std::size_t p = 0; p < kPushers; ++p) {
    // Each pusher records its own thread id, so a task can tell whether it ran inline on the
    // thread that pushed it.
    pushers.emplace_back([=] {
      const auto caller = std::this_thread::get_id();
      for (std::size_t i = 0; i < kEach; ++i) {
        spawn_task([=] {
          if (std::this_thread::get_id() == caller) on_caller->fetch_add(1);
          (*ran)[p * kEach + i].fetch_add(1);
          finished->one();
        });
      }
    });
  }
  // Joining only proves that every push has returned; the tasks may still be running, hence the
  // wait below.
  for (auto& t : pushers) t.join();
  ASSERT_TRUE(finished->wait_for(kPushers * kEach)) << finished->count;
  // A count of 0 means a task was lost, and 2 means it ran twice.
  for (std::size_t i = 0; i < ran->size(); ++i) EXPECT_EQ((*ran)[i].load(), 1) << "task " << i;
  EXPECT_EQ(on_caller->load(), 0);
}

TEST(WorkerPool, OneWorkerRunsTheTasksInTheOrderTheyWerePushed) {
  std::vector<int> order;
  {
    WorkerPool pool(1);
    // Only the single worker touches order, so there is no lock. The pool's destructor at the
    // closing brace must have run all 200 tasks before order is read.
    for (int i = 0; i < 200; ++i) pool.push([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// Each worker that ran a task counts itself in, and out again when its
// thread ends.
std::atomic<int> workers_in{0};
std::atomic<int> workers_out{0};
struct WorkerMark {
  WorkerMark() { workers_in.fetch_add(1); }
  ~WorkerMark() { workers_out.fetch_add(1); }
};

TEST(WorkerPool, ShutdownRunsWhatWasPushedAndJoinsTheWorkers) {
  std::atomic<int> done{0};
  std::mutex seen_mutex;
  std::set<std::thread::id> seen;
  auto pool = std::make_unique<WorkerPool>(3);
  for (int i = 0; i < 300; ++i) {
    pool->push([&] {
      // thread_local gives one mark per worker thread, not per task, and its destructor runs only
      // when that worker thread exits.
      thread_local WorkerMark mark;
      {
        std::lock_guard lock(seen_mutex);
        seen.insert(std::this_thread::get_id());
      }
      done.fetch_add(1);
    });
  }
  // Destroying the pool is the shutdown under test; the counters below are read with no further
  // waiting.
  pool.reset();
  // Once the pool is gone, every task has run and every worker has ended.
  EXPECT_EQ(done.load(), 300);
  // The distinct thread ids count the workers that ran a task, and each of those must have built
  // its mark exactly once.
  EXPECT_EQ(workers_in.load(), static_cast<int>(seen.size()));
  EXPECT_EQ(workers_out.load(), workers_in.load());
  EXPECT_GE(seen.size(), 1u);
  // The pool has three workers, but any of them may have taken no task.
  EXPECT_LE(seen.size(), 3u);
}

TEST(SpawnTaskDeathTest, AFailingTaskIsReportedThroughTheFatalPath) {
  // The threadsafe style re-runs the test binary for the child, which suits a child that starts
  // worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_terminate_handler();
        set_panic_hook([](const PanicInfo& info) {
          // Prints the message so the death-test pattern can see that the exception text reached
          // the hook.
          std::fprintf(stderr, "reported: %s\n", info.message.value_or("<no message>").c_str());
        });
        spawn_task([] { throw std::runtime_error("the disk is on fire"); });
        // The worker ends the process; a process still here long after lives on.
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
          // If the worker never ends the process, _Exit(0) gives a normal exit, and EXPECT_DEATH
          // counts that as a failure.
          std::this_thread::sleep_for(10ms);
        }
        std::_Exit(0);
      },
      "reported: the disk is on fire");
}

}  // namespace
}  // namespace tavrin
