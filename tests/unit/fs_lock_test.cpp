// The exclusive lock over a whole file, between open descriptions of the file
// (which it treats as other processes do).

#include "platform/fs_lock/fs_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>

#include "support/temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using fs_lock::LockFile;

class FsLockTest : public ::testing::Test {
 protected:
  LockFile open_lock() {
    auto file = LockFile::open(dir.path() / "file.lock");
    if (!file) ADD_FAILURE() << file.error().message;
    return std::move(file).value();
  }
  bool take(LockFile& file, std::chrono::milliseconds limit) {
    auto locked = file.lock_exclusive(limit);
    if (!locked) ADD_FAILURE() << locked.error().message;
    return locked && locked.value();
  }

  testing::TempDir dir;
};

TEST_F(FsLockTest, AHeldLockIsWaitedForUpToTheLimit) {
  LockFile holder = open_lock();
  ASSERT_TRUE(take(holder, 0ms));

  LockFile refused = open_lock();
  EXPECT_FALSE(take(refused, 0ms));
  EXPECT_FALSE(refused.is_open());  // spent
  LockFile timed_out = open_lock();
  EXPECT_FALSE(take(timed_out, 50ms));
  EXPECT_FALSE(timed_out.is_open());

  // The wait that ran out may hold the lock for a moment once it is free.
  holder.unlock();
  LockFile free = open_lock();
  EXPECT_TRUE(take(free, 60s));
  EXPECT_TRUE(free.is_open());
}

// A wait that ran out must not take the lock later and keep it: once the
// holder lets go, a new change gets the lock.
TEST_F(FsLockTest, AWaitThatRanOutLeavesNoLockBehind) {
  LockFile holder = open_lock();
  ASSERT_TRUE(take(holder, 0ms));
  for (int i = 0; i < 3; ++i) {
    LockFile gave_up = open_lock();
    EXPECT_FALSE(take(gave_up, 10ms));
  }
  holder.close();
  LockFile next = open_lock();
  EXPECT_TRUE(take(next, 60s));
  next.unlock();
  LockFile again = open_lock();
  EXPECT_TRUE(take(again, 60s));
}

// A lock held for hours while changes keep being tried: each wait that runs
// out must not leave a thread of its own behind.
TEST_F(FsLockTest, WaitsThatKeepRunningOutShareOneThread) {
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
  };
  LockFile holder = open_lock();
  ASSERT_TRUE(take(holder, 0ms));
  LockFile first = open_lock();
  EXPECT_FALSE(take(first, 1ms));
  const auto after_first = threads();
  for (int i = 0; i < 20; ++i) {
    LockFile gave_up = open_lock();
    EXPECT_FALSE(take(gave_up, 1ms));
  }
  EXPECT_LE(threads(), after_first);
  holder.close();
  LockFile next = open_lock();
  EXPECT_TRUE(take(next, 60s));
}

}  // namespace
}  // namespace tavrin
