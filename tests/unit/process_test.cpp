// Started programs and the reaper that waits for them: the ends of many
// programs that run at once, each reported with its exit code and reaped.

#include "platform/core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

// The exit codes reported so far, by process id.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<pid_t, Result<int>> by_pid;

  std::function<void(Result<int>)> recorder(pid_t pid) {
    return [this, pid](Result<int> code) {
      std::lock_guard lock(mutex);
      by_pid.emplace(pid, std::move(code));
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return by_pid.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return by_pid.size();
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
  std::vector<pid_t> running;
  for (int i = 0; i < 24; ++i) {
    const pid_t pid = start("exec sleep 600");
    running.push_back(pid);
    reap_when_ended(pid, ends.recorder(pid));
  }
  const pid_t quick = start("exit 7");
  reap_when_ended(quick, ends.recorder(quick));
  ASSERT_TRUE(ends.wait_for(1));
  {
    std::lock_guard lock(ends.mutex);
    ASSERT_EQ(ends.by_pid.count(quick), 1u);
    EXPECT_EQ(ends.by_pid.at(quick).value_or(-1), 7);
  }
  EXPECT_TRUE(reaped(quick));

  // A program ended by a signal reports 128 plus its number.
  for (pid_t pid : running) kill(pid, SIGTERM);
  ASSERT_TRUE(ends.wait_for(running.size() + 1));
  std::lock_guard lock(ends.mutex);
  for (pid_t pid : running) {
    EXPECT_EQ(ends.by_pid.at(pid).value_or(-1), 128 + SIGTERM);
    EXPECT_TRUE(reaped(pid));
  }
}

TEST(Reaper, ProgramsGivenWhileOthersEndAreAllReported) {
  Ends ends;
  std::vector<std::thread> givers;
  constexpr int kGivers = 4, kEach = 25;
  for (int g = 0; g < kGivers; ++g) {
    givers.emplace_back([&ends, g] {
      for (int i = 0; i < kEach; ++i) {
        const pid_t pid = start("exit " + std::to_string((g * kEach + i) % 100));
        reap_when_ended(pid, ends.recorder(pid));
      }
    });
  }
  for (auto& t : givers) t.join();
  ASSERT_TRUE(ends.wait_for(kGivers * kEach));
  std::lock_guard lock(ends.mutex);
  std::vector<int> codes;
  for (auto& [pid, code] : ends.by_pid) {
    ASSERT_TRUE(code.ok()) << code.error().message;
    codes.push_back(*code);
    EXPECT_TRUE(reaped(pid));
  }
  std::sort(codes.begin(), codes.end());
  for (int i = 0; i < kGivers * kEach; ++i) EXPECT_EQ(codes[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace tavrin::sys
