// File contents travel as JSON arrays of numbers. Encoding and decoding 16 MiB
// against memcpy of the same bytes, in GB/s of file bytes.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/mman.h>

#include <cstring>
#include <random>

#include "services/command_args.h"

namespace {

constexpr std::size_t kSize = 16u << 20;

const std::vector<std::uint8_t>& sample() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kSize);
    std::mt19937 rng(7);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> out(kSize);
  for (auto _ : state) {
    std::memcpy(out.data(), sample().data(), kSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The same copy into memory the process has never touched: what every fresh
// buffer of that size costs on this machine before any work is done in it.
void BM_MemcpyIntoFreshPages(benchmark::State& state) {
  for (auto _ : state) {
    void* out = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memcpy(out, sample().data(), kSize);
    benchmark::DoNotOptimize(out);
    munmap(out, kSize);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_BytesToJsonArray(benchmark::State& state) {
  for (auto _ : state) {
    auto text = tavrin::services::bytes_to_json_array(sample());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_JsonArrayToBytes(benchmark::State& state) {
  const auto text = tavrin::services::bytes_to_json_array(sample());
  for (auto _ : state) {
    auto bytes = tavrin::services::json_array_to_bytes(text);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Through the argument extractor, as a write command receives it.
void BM_WriteArgumentsToBytes(benchmark::State& state) {
  const auto payload = R"({"path":"/tmp/x","bytes":)" + tavrin::services::bytes_to_json_array(sample()) + "}";
  for (auto _ : state) {
    tavrin::services::Args args("tauri_write_file_bytes", tavrin::services::Payload::from_json(payload));
    auto bytes = args.bytes("bytes");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToJsonArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonArrayToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteArgumentsToBytes)->Unit(benchmark::kMillisecond);

// Prints each result as GB/s and as a ratio to memcpy in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const double seconds = run.GetAdjustedRealTime() / 1e3;  // milliseconds per iteration
      const double gbps = static_cast<double>(kSize) / seconds / 1e9;
      if (run.benchmark_name() == "BM_Memcpy") baseline_ = gbps;
      results_.emplace_back(run.benchmark_name(), gbps);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, gbps] : results_) {
      std::printf("%-28s %8.2f GB/s of file bytes  (%.3fx memcpy; target >= 1 GB/s)\n", name.c_str(), gbps,
                  baseline_ > 0 ? gbps / baseline_ : 0.0);
    }
  }

 private:
  double baseline_ = 0;
  std::vector<std::pair<std::string, double>> results_;
};

}  // namespace

int main(int argc, char** argv) {
  // Freed buffers stay with the process between iterations, so that the
  // conversions are measured, not the kernel's first touch of new pages
  // (BM_MemcpyIntoFreshPages shows that cost separately).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
