// Started programs and the reaper that waits for them: the ends of many
// programs that run at once, each reported with its exit code and reaped.

#include "platform/core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

// The exit codes reported so far, by the number the test gave each program
// (a process id may be used again once its program is reaped).
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, Result<int>> by_key;

  std::function<void(Result<int>)> recorder(int key) {
    return [this, key](Result<int> code) {
      std::lock_guard lock(mutex);
      by_key.emplace(key, std::move(code));
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return by_key.size() >= count; });
  }
};

pid_t start(const std::string& script) {
  auto pid = start_program("/bin/sh", {"-c", script});
  EXPECT_TRUE(pid.ok());
  return pid.value_or(-1);
}

// A reaped program is no longer this process's child: not even a zombie.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(Reaper, ProgramsThatRunOnDoNotDelayTheEndOfOthers) {
  Ends ends;
  // More long runners than any worker pool has workers.
  constexpr int kRunning = 24, kQuick = kRunning;
  std::vector<pid_t> running;
  for (int i = 0; i < kRunning; ++i) {
    running.push_back(start("exec sleep 600"));
    reap_when_ended(running.back(), ends.recorder(i));
  }
  const pid_t quick = start("exit 7");
  reap_when_ended(quick, ends.recorder(kQuick));
  ASSERT_TRUE(ends.wait_for(1));
  {
    std::lock_guard lock(ends.mutex);
    ASSERT_EQ(ends.by_key.count(kQuick), 1u);
    EXPECT_EQ(ends.by_key.at(kQuick).value_or(-1), 7);
  }
  EXPECT_TRUE(reaped(quick));

  // A program ended by a signal reports 128 plus its number.
  for (pid_t pid : running) kill(pid, SIGTERM);
  ASSERT_TRUE(ends.wait_for(kRunning + 1));
  std::lock_guard lock(ends.mutex);
  for (int i = 0; i < kRunning; ++i) {
    EXPECT_EQ(ends.by_key.at(i).value_or(-1), 128 + SIGTERM);
    EXPECT_TRUE(reaped(running[static_cast<std::size_t>(i)]));
  }
}

// Programs given from several threads while others end: each is reported
// once, with its own exit code.
TEST(Reaper, ProgramsGivenWhileOthersEndAreAllReported) {
  Ends ends;
  std::vector<std::thread> givers;
  constexpr int kGivers = 4, kEach = 25;
  for (int g = 0; g < kGivers; ++g) {
    givers.emplace_back([&ends, g] {
      for (int i = 0; i < kEach; ++i) {
        const int key = g * kEach + i;
        reap_when_ended(start("exit " + std::to_string(key)), ends.recorder(key));
      }
    });
  }
  for (auto& t : givers) t.join();
  ASSERT_TRUE(ends.wait_for(kGivers * kEach));
  std::lock_guard lock(ends.mutex);
  for (auto& [key, code] : ends.by_key) {
    ASSERT_TRUE(code.ok()) << code.error().message;
    EXPECT_EQ(*code, key);
  }
}

}  // namespace
}  // namespace tavrin::sys
