#pragma once
// The best of five timed runs of `work`, which answers whether it succeeded;
// a failed run ends the benchmark.

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tavrin::bench {

template <typename F>
double best_seconds(F&& work) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) std::abort();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace tavrin::bench
