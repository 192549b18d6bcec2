#pragma once
// Single round trips of a page's call, timed on the host: the page makes its
// calls back to back while support/reply_clock.cpp, preloaded into the
// program that answers them, stamps each answer (see there).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::bench {

// `warmup` calls and then `calls` more, back to back; the script answers the
// mean time per call of the latter on the page's own clock, in ms, as a check
// on the host's stamps.
inline std::string round_trip_script(const std::string& call, int warmup, int calls) {
  return "const call = async () => { " + call + " };\n" + "for (let i = 0; i < " + std::to_string(warmup) +
         "; i++) await call();\n" + "const start = performance.now();\n" + "for (let i = 0; i < " +
         std::to_string(calls) + "; i++) await call();\n" + "return (performance.now() - start) / " +
         std::to_string(calls) + ";";
}

// A file for the stamps of up to `capacity` answers, zero-filled.
inline bool create_stamp_file(const std::filesystem::path& path, std::size_t capacity) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool sized = ftruncate(fileno(f), static_cast<off_t>((capacity + 1) * 8)) == 0;
  return std::fclose(f) == 0 && sized;
}

// The stamps, in nanoseconds, in the order of the answers.
inline std::vector<std::uint64_t> read_stamps(const std::filesystem::path& path) {
  std::vector<std::uint64_t> words(std::filesystem::file_size(path) / 8);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  const std::size_t got = std::fread(words.data(), 8, words.size(), f);
  std::fclose(f);
  if (got == 0 || words[0] > got - 1) return {};
  return {words.begin() + 1, words.begin() + 1 + static_cast<std::ptrdiff_t>(words[0])};
}

struct RoundTrips {
  double p50_ms = 0, p99_ms = 0, mean_ms = 0;
  std::size_t count = 0;
};

// The times between the answers of the last `calls` calls and the answer
// before each; none when fewer answers were stamped.
inline RoundTrips round_trips(const std::vector<std::uint64_t>& stamps, std::size_t calls) {
  if (calls == 0 || stamps.size() < calls + 1) return {};
  std::vector<double> ms;
  for (std::size_t i = stamps.size() - calls; i < stamps.size(); ++i) {
    ms.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1e6);
  }
  RoundTrips r;
  r.count = ms.size();
  for (double v : ms) r.mean_ms += v / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  r.p50_ms = ms[ms.size() / 2];
  r.p99_ms = ms[ms.size() * 99 / 100];
  return r;
}

}  // namespace tavrin::bench
