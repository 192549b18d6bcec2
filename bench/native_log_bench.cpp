// Cost of one diagnostics-log append on a full-size log (399 lines: the
// append, the read-back and the count, no trim yet) against the bare file
// work it cannot avoid: appending one line and reading the file back. Also
// reports the throughput of eight threads appending at once, trims included.
//
// Prints: the two medians, their ratio (target <= 1.5), appends per second.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/native_log.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;
constexpr int kPerRound = 200;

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

void raw_append_and_read(const std::filesystem::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  std::string back;
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) back.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) back.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  if (back.empty()) std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testing::TempDir dir;
  testing::FakeApp app;
  app.data_dir = dir.path();
  const auto path = *diagnostics::native_log_path(app);
  const std::string seed = seed_log(399);
  const std::string line =
      diagnostics::serialize_native_log_entry({1700000000999, "info", "watcher", "Folder sync change", std::nullopt}) + "\n";
  // Cutting the file back to the seed (rather than rewriting it from empty)
  // keeps the file system from flushing it on the next close, which would
  // swamp what is measured.
  testing::write_file(path, seed);
  const auto reset = [&] {
    if (::truncate(path.c_str(), static_cast<off_t>(seed.size())) != 0) std::abort();
  };

  std::vector<double> ours, raw;
  for (int round = 0; round < kRounds; ++round) {
    for (int pass = 0; pass < 2; ++pass) {
      Clock::duration spent{};
      for (int i = 0; i < kPerRound; ++i) {
        reset();
        const auto start = Clock::now();
        if (pass == 0) {
          raw_append_and_read(path, line);
        } else {
          diagnostics::append_native_log_str(app, "info", "watcher", "Folder sync change");
        }
        spent += Clock::now() - start;
      }
      const double us = std::chrono::duration<double, std::micro>(spent).count() / kPerRound;
      (pass == 0 ? raw : ours).push_back(us);
    }
  }
  const double raw_us = median(raw), ours_us = median(ours);
  std::printf("append to a 399-line log: %.2f us (baseline: raw append + read-back %.2f us)\n", ours_us, raw_us);
  std::printf("ratio: %.2fx (target <= 1.50x)\n", ours_us / raw_us);

  constexpr int kThreads = 8, kEach = 500;
  reset();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) diagnostics::append_native_log_str(app, "info", "watcher", "Folder sync change");
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("8 threads appending at once: %.0f appends/s (%d appends, trims included)\n",
              kThreads * kEach / seconds, kThreads * kEach);
  return 0;
}
