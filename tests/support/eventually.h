#pragma once
// Waiting for something that another process or thread makes happen, where
// there is no event to wait on: a poll with a generous deadline.

#include <chrono>
#include <thread>

namespace tavrin::testing {

// Polls until the condition holds or the generous deadline passes.
template <typename F>
bool eventually(F&& condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tavrin::testing
