// Start-up to the main page's load and the round trip of a no-op command,
// each against a bare GTK + WebKitGTK window doing the same in this run. A
// StatusNotifierWatcher holds the bus name a desktop panel would, and the
// two windows start in turn.
// Both programs start with a fresh home of their own, and each start-up time
// ends when its load is reported. Round trips are timed one call at a time
// on the host's clock (support/reply_clock.cpp), since the page's ticks are
// whole milliseconds.
// Needs a display and a session bus: run it inside tools/with-session.sh.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/app_driver.h"
#include "support/round_trips.h"
#include "support/status_notifier_watcher.h"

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

// Starts the bare window with `home` as its HOME and XDG folders, as the
// program's driver does, and answers its first output line and when it came.
struct BareLine {
  std::string text;
  Clock::time_point at;
};
std::optional<BareLine> run_bare(const std::vector<std::string>& args, const std::filesystem::path& home,
                                 const std::vector<std::string>& extra_env = {}) {
  for (const char* sub : {"data", "config", "cache"}) std::filesystem::create_directories(home / sub);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "HOME" && name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_CACHE_HOME") {
      env.push_back(entry);
    }
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{BARE_WEBVIEW};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string text;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') text += c;
  const auto at = Clock::now();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (text.empty()) return std::nullopt;
  return BareLine{text, at};
}

}  // namespace

int main() {
  constexpr int kStarts = 9;
  constexpr int kCalls = 5000;

  // A tray host on the bus, as on a desktop with a panel: the program's tray
  // icon registers with it during start-up, as it would there.
  tavrin::testing::StatusNotifierWatcher tray_host;
  std::vector<double> program, bare;
  const auto start_program = [&] {
    TempDir home;
    const auto start = Clock::now();
    AppDriver app(home.path());
    app.wait_loaded("main");
    program.push_back(ms_since(start));
    app.ask_exit(0);
    app.wait_exit();
  };
  const auto start_bare = [&] {
    TempDir bare_home;
    const auto start = Clock::now();
    const auto line = run_bare({"startup"}, bare_home.path());
    if (line && line->text == "loaded") {
      bare.push_back(std::chrono::duration<double, std::milli>(line->at - start).count());
    }
  };
  for (int i = 0; i < kStarts; ++i) {
    // Turn about, so that neither always starts on caches the other warmed.
    if (i % 2 == 0) {
      start_program();
      start_bare();
    } else {
      start_bare();
      start_program();
    }
  }
  if (bare.empty()) {
    std::printf("the bare window did not load\n");
    return 1;
  }
  std::printf("start-up to the main page's load, tray host on the bus: program %.1f ms, bare window %.1f ms "
              "(medians of %d, alternating): %.2fx (target <= 1.1x); fastest %.1f / %.1f ms: %.2fx\n",
              median(program), median(bare), kStarts, median(program) / median(bare),
              *std::min_element(program.begin(), program.end()), *std::min_element(bare.begin(), bare.end()),
              *std::min_element(program.begin(), program.end()) / *std::min_element(bare.begin(), bare.end()));

  // The same calls in both windows, each answer stamped on the host.
  constexpr int kWarmup = 200;
  TempDir stamps_dir;
  const auto program_stamps = stamps_dir / "program";
  const auto bare_stamps = stamps_dir / "bare";
  if (!tavrin::bench::create_stamp_file(program_stamps, 2 * (kWarmup + kCalls) + 1000) ||
      !tavrin::bench::create_stamp_file(bare_stamps, 2 * (kWarmup + kCalls) + 1000)) {
    std::printf("cannot create the stamp files\n");
    return 1;
  }
  double program_page_mean = 0;
  {
    TempDir home;
    AppDriver::Options options;
    options.env = {{"LD_PRELOAD", REPLY_CLOCK}, {"TAVRIN_BENCH_REPLY_STAMPS", program_stamps.string()}};
    AppDriver app(home.path(), options);
    app.wait_loaded("main");
    program_page_mean =
        app.eval("main",
                 tavrin::bench::round_trip_script(
                     "await window.__TAVRIN__.invoke('tauri_set_vibrancy', { enabled: true });", kWarmup, kCalls),
                 std::chrono::minutes(5))
            .get<double>();
    app.ask_exit(0);
    app.wait_exit();
  }
  TempDir echo_home;
  const auto echo = run_bare({"echo", std::to_string(kWarmup), std::to_string(kCalls)}, echo_home.path(),
                             {std::string("LD_PRELOAD=") + REPLY_CLOCK, "TAVRIN_BENCH_REPLY_STAMPS=" + bare_stamps.string()});
  double bare_page_mean = 0;
  if (!echo || std::sscanf(echo->text.c_str(), "%lf", &bare_page_mean) != 1) {
    std::printf("the bare window's echo failed\n");
    return 1;
  }
  const auto ours = tavrin::bench::round_trips(tavrin::bench::read_stamps(program_stamps), kCalls);
  const auto theirs = tavrin::bench::round_trips(tavrin::bench::read_stamps(bare_stamps), kCalls);
  if (ours.count == 0 || theirs.count == 0) {
    std::printf("too few answers were stamped (is %s preloaded?)\n", REPLY_CLOCK);
    return 1;
  }
  std::printf("mean round trip, host stamps against the page's clock: program %.3f / %.3f ms, bare %.3f / %.3f ms\n",
              ours.mean_ms, program_page_mean, theirs.mean_ms, bare_page_mean);
  std::printf("no-op command round trip, %d single calls: p50 %.3f ms, p99 %.3f ms (target p99 <= 2 ms); "
              "bare echo p50 %.3f ms, p99 %.3f ms: p50 %.2fx, p99 %.2fx\n",
              kCalls, ours.p50_ms, ours.p99_ms, theirs.p50_ms, theirs.p99_ms, ours.p50_ms / theirs.p50_ms,
              ours.p99_ms / theirs.p99_ms);
}
