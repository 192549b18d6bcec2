// Start-up to the main page's load and the round trip of a no-op command,
// each against a bare GTK + WebKitGTK window doing the same in this run.
// Needs a display and a session bus: run it inside tools/with-session.sh.

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/app_driver.h"

using tavrin::Json;
using tavrin::testing::AppDriver;
using tavrin::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the bare window and answers its single output line.
std::string run_bare(const std::string& args) {
  const std::string command = std::string(BARE_WEBVIEW) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  char line[256] = {};
  if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
  if (p != nullptr) pclose(p);
  return line;
}

}  // namespace

int main() {
  constexpr int kStarts = 5;
  constexpr int kRounds = 10000;

  std::vector<double> program, bare;
  for (int i = 0; i < kStarts; ++i) {
    {
      TempDir home;
      const auto start = Clock::now();
      AppDriver app(home.path());
      app.wait_loaded("main");
      program.push_back(ms_since(start));
      app.ask_exit(0);
      app.wait_exit();
    }
    TempDir bare_home;
    const auto start = Clock::now();
    const std::string got = run_bare("startup");
    if (got.rfind("loaded", 0) == 0) bare.push_back(ms_since(start));
  }
  if (bare.empty()) {
    std::printf("the bare window did not load\n");
    return 1;
  }
  std::printf("start-up to the main page's load: program %.1f ms, bare window %.1f ms (median of %d): %.2fx (target <= 1.2x)\n",
              median(program), median(bare), kStarts, median(program) / median(bare));

  TempDir home;
  AppDriver app(home.path());
  app.wait_loaded("main");
  const std::string script = "const n = " + std::to_string(kRounds) + R"(; const t = [];
    // The page's clock ticks in whole milliseconds, so calls are timed in
    // batches of 50 and each batch gives one per-call sample.
    for (let i = 0; i < n; i += 50) {
      const s = performance.now();
      for (let j = 0; j < 50; j++) { await window.__TAVRIN__.invoke('tauri_set_vibrancy', { enabled: true }); }
      t.push((performance.now() - s) / 50);
    }
    t.sort((a, b) => a - b);
    return [t[Math.floor(t.length * 0.5)], t[Math.floor(t.length * 0.99)]];)";
  auto ours = app.eval("main", script, std::chrono::minutes(5));
  app.ask_exit(0);
  app.wait_exit();
  double bare_p50 = 0, bare_p99 = 0;
  std::sscanf(run_bare("echo " + std::to_string(kRounds)).c_str(), "%lf %lf", &bare_p50, &bare_p99);
  const double p50 = ours[0].get<double>(), p99 = ours[1].get<double>();
  std::printf("no-op command round trip (%d calls, per-call time of batches of 50): p50 %.3f ms, p99 %.3f ms; bare echo p50 %.3f ms, p99 %.3f ms: "
              "p50 %.2fx, p99 %.2fx (target <= 1.5x)\n",
              kRounds, p50, p99, bare_p50, bare_p99, bare_p50 > 0 ? p50 / bare_p50 : 0.0,
              bare_p99 > 0 ? p99 / bare_p99 : 0.0);
}
