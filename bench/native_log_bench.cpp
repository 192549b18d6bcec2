// Cost of diagnostics-log appends against the bare file work of the same
// line: open for appending, write, close. The log runs as in the program,
// growing from 200 to 400 lines and cut back to 200 by the append that makes
// it 401; each append of ours is timed next to one raw append, turn about.
// Also reports the throughput of eight threads appending at once.
//
// Prints: the append at 399 lines (the one that makes 400) against the raw
// append (target <= 1.5), every append without a trim, the whole cycle with
// its trim, appends per second.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/native_log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {


std::string seed_log(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += diagnostics::serialize_native_log_entry({1700000000000 + i, "info", "watcher",
                                               "Folder sync change classified as object file " + std::to_string(i),
                                               std::string("/home/user/Workspace/objects/item.json")}) +
            "\n";
  }
  return text;
}

void raw_append(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  ::close(fd);
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Usage: native_log_bench [cycles]   (default 40)
  const int kCycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  testing::TempDir dir;
  testing::FakeApp app;
  app.data_dir = dir.path();
  const auto path = *diagnostics::native_log_path(app);
  // Beside the log, so that both names take the same lookup.
  const auto raw_path = path.parent_path() / "raw.jsonl";
  const std::string seed = seed_log(diagnostics::kNativeLogKeptEntries - 1);
  const std::string line =
      diagnostics::serialize_native_log_entry({1700000000999, "info", "watcher", "Folder sync change", std::nullopt}) + "\n";
  const auto append = [&] { diagnostics::append_native_log_str(app, "info", "watcher", "Folder sync change"); };

  // Start as after a trim: 200 lines, the last one ours (that append reads
  // the file once, as the first append of a run does).
  testing::write_file(path, seed);
  testing::write_file(raw_path, seed);
  append();

  std::vector<double> ours_at_399, raw_at_399, ours_plain, raw_plain, ours_cycle, raw_cycle;
  std::size_t lines = diagnostics::kNativeLogKeptEntries;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    double ours_sum = 0, raw_sum = 0;
    for (;;) {
      const bool trims = lines == diagnostics::kNativeLogMaxLines;
      // Which of the pair goes first alternates, so that neither always
      // finds the caches just warmed by the other.
      double raw_us = 0, ours_us = 0;
      for (int turn = 0; turn < 2; ++turn) {
        const auto start = Clock::now();
        if ((turn + lines) % 2 == 0) {
          raw_append(raw_path, line);
          raw_us = us_since(start);
        } else {
          append();
          ours_us = us_since(start);
        }
      }
      ours_sum += ours_us;
      raw_sum += raw_us;
      if (lines == diagnostics::kNativeLogMaxLines - 1) {
        ours_at_399.push_back(ours_us);
        raw_at_399.push_back(raw_us);
      }
      if (!trims) {
        ours_plain.push_back(ours_us);
        raw_plain.push_back(raw_us);
        ++lines;
        continue;
      }
      lines = diagnostics::kNativeLogKeptEntries;
      break;
    }
    ours_cycle.push_back(ours_sum);
    raw_cycle.push_back(raw_sum);
    // Back to the seed's size, outside the timing; not cut to empty, which
    // would have the file system flush the file on its next close.
    if (::truncate(raw_path.c_str(), static_cast<off_t>(seed.size())) != 0) std::abort();
  }
  if (diagnostics::count_native_log_lines(testing::read_file(path)) != lines) {
    std::printf("the log does not hold the lines counted here\n");
    return 1;
  }

  const double at = median(ours_at_399), raw_at = median(raw_at_399);
  std::printf("append at 399 lines: %.2f us, raw append of the same line %.2f us (medians of %d): "
              "ratio %.2fx (target <= 1.50x)\n",
              at, raw_at, kCycles, at / raw_at);
  const double plain = median(ours_plain), raw_p = median(raw_plain);
  std::printf("every append from 200 to 400 lines: %.2f us, raw %.2f us (medians of %zu): ratio %.2fx\n", plain, raw_p,
              ours_plain.size(), plain / raw_p);
  const double per_cycle = static_cast<double>(diagnostics::kNativeLogMaxLines - diagnostics::kNativeLogKeptEntries + 1);
  const double cyc = median(ours_cycle) / per_cycle, raw_c = median(raw_cycle) / per_cycle;
  std::printf("whole cycle of %.0f appends with its trim: %.2f us per append, raw %.2f us (medians of %d): "
              "ratio %.2fx; mean trim cost spread over the cycle %.2f us\n",
              per_cycle, cyc, raw_c, kCycles, cyc / raw_c, mean(ours_cycle) / per_cycle - mean(ours_plain));

  constexpr int kThreads = 8, kEach = 500;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) append();
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("8 threads appending at once: %.0f appends/s (%d appends, trims included)\n",
              kThreads * kEach / seconds, kThreads * kEach);
  return 0;
}
