// File contents travel as JSON arrays of numbers. Encoding 16 MiB against
// memcpy of the file bytes, in GB/s of file bytes; decoding the array's text
// (about 60 MB) against memcpy of that text, in GB/s of JSON text.

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <random>

#include "platform/json_wire/byte_array.h"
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

const std::string& sample_text() {
  static const std::string text = tavrin::json_wire::bytes_to_json_array(sample());
  return text;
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

void BM_MemcpyText(benchmark::State& state) {
  std::string out(sample_text().size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), sample_text().data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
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
    auto text = tavrin::json_wire::bytes_to_json_array(sample());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_JsonArrayToBytes(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = tavrin::json_wire::json_array_to_bytes(sample_text());
    if (!bytes || bytes->size() != kSize) std::abort();
    benchmark::DoNotOptimize(bytes->data());
  }
}

// Through the argument extractor, as a write command receives it.
void BM_WriteArgumentsToBytes(benchmark::State& state) {
  const auto payload = R"({"path":"/tmp/x","bytes":)" + sample_text() + "}";
  for (auto _ : state) {
    tavrin::services::Args args("tauri_write_file_bytes", tavrin::services::Payload::from_json(payload));
    auto bytes = args.bytes("bytes");
    benchmark::DoNotOptimize(bytes->data());
  }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToJsonArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonArrayToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteArgumentsToBytes)->Unit(benchmark::kMillisecond);

// Prints each result in GB/s, of file bytes for the encoding rows and of
// JSON text for the decoding rows, and as a ratio to the memcpy of the same
// bytes in this run; the decoder's line comes last.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      const bool text = name == "BM_MemcpyText" || name == "BM_JsonArrayToBytes" || name == "BM_WriteArgumentsToBytes";
      const double bytes = static_cast<double>(text ? sample_text().size() : kSize);
      const double gbps = bytes / (run.GetAdjustedRealTime() / 1e3) / 1e9;  // milliseconds per iteration
      results_.push_back({name, gbps, text});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double file_baseline = 0, text_baseline = 0;
    for (const auto& r : results_) {
      if (r.name == "BM_Memcpy") file_baseline = r.gbps;
      if (r.name == "BM_MemcpyText") text_baseline = r.gbps;
    }
    const Result* decoder = nullptr;
    for (const auto& r : results_) {
      if (r.name == "BM_JsonArrayToBytes") {
        decoder = &r;
        continue;
      }
      print(r, r.text ? text_baseline : file_baseline);
    }
    if (decoder != nullptr) {
      std::printf("json_array_to_bytes: %.2f GB/s of JSON text (target >= 1 GB/s), %.3fx memcpy of the same text\n",
                  decoder->gbps, text_baseline > 0 ? decoder->gbps / text_baseline : 0.0);
    }
  }

 private:
  struct Result {
    std::string name;
    double gbps;
    bool text;
  };
  static void print(const Result& r, double baseline) {
    std::printf("%-28s %8.2f GB/s of %s  (%.3fx memcpy)\n", r.name.c_str(), r.gbps,
                r.text ? "JSON text " : "file bytes", baseline > 0 ? r.gbps / baseline : 0.0);
  }
  std::vector<Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps the program's own settings: what a fresh buffer
  // costs is part of each conversion, as it is in the program.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
