#pragma once
// Load of the bench's own making: threads that keep processors busy for as
// long as the object lives, so that a figure can be taken both as the
// machine is and with every processor contended.

#include <atomic>
#include <thread>
#include <vector>

namespace tavrin::bench {

class BusyLoad {
 public:
  explicit BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tavrin::bench
