// Bytes between a page and the host, in a real window: reading a file through
// the command until the page holds its Array, against the page's own fetch()
// and arrayBuffer() of the same bytes from the application origin; writing
// through the command against the page's own POST of the same bytes there;
// and how soon the memory of the program and of its web and network
// processes comes back after large reads.
// Needs a display and a session bus: run it inside tools/with-session.sh.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/reply.h"
#include "support/app_driver.h"
#include "support/busy_load.h"
#include "support/resident_memory.h"

using tavrin::Json;
using tavrin::testing::AppDriver;
using tavrin::testing::TempDir;

namespace {

// The program's own processes: itself and its web and network processes.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// The web and network processes run inside the sandbox's own processes, so
// every descendant counts.
long descendants_rss_kib(pid_t parent) {
  long total = 0;
  for (pid_t child : children_of(parent)) total += tavrin::testing::resident_kib(child) + descendants_rss_kib(child);
  return total;
}

std::string pattern_file(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + (i >> 9)) & 255);
  return text;
}

// Best per-call milliseconds of `rounds` runs of `calls` calls each; the page
// clock ticks in whole milliseconds, so small sizes are timed in batches.
constexpr const char* kTimer = R"(
  const best = async (rounds, calls, once) => {
    let bestMs = Infinity;
    for (let r = 0; r < rounds; r++) {
      const start = performance.now();
      for (let c = 0; c < calls; c++) await once(r * calls + c);
      bestMs = Math.min(bestMs, (performance.now() - start) / calls);
    }
    return bestMs;
  };)";

// Medians and bests of five rounds, in milliseconds, of each timed step.
constexpr const char* kAlternating = R"(
  const rounds = async (steps) => {
    const times = {};
    for (const name of Object.keys(steps)) times[name] = [];
    for (let r = 0; r < 5; r++) {
      for (const [name, step] of Object.entries(steps)) {
        const start = performance.now();
        await step(r);
        times[name].push(performance.now() - start);
      }
    }
    const out = {};
    for (const [name, list] of Object.entries(times)) {
      list.sort((a, b) => a - b);
      out[name] = [list[2], list[0]];
    }
    return out;
  };)";

// "command 1.0 ms, baseline 0.5 ms: 2.00x (fastest ...)" from [median, best] pairs.
std::string ratio_text(const Json& ours, const char* baseline, const Json& theirs) {
  char text[256];
  const double m = ours[0].get<double>(), b = ours[1].get<double>();
  const double bm = theirs[0].get<double>(), bb = theirs[1].get<double>();
  std::snprintf(text, sizeof text, "command %.1f ms, %s %.1f ms: %.2fx (fastest %.1f / %.1f ms: %.2fx)", m, baseline,
                bm, bm > 0 ? m / bm : 0.0, b, bb, bb > 0 ? b / bb : 0.0);
  return text;
}

// Reading 16 MiB into an Array against the page's own fetch of as many bytes
// from the application origin, and writing 16 MiB from a Uint8Array and from
// an Array (built beforehand) against the page's own POST of them there.
bool large_arrays(AppDriver& app, const TempDir& workspace, const char* when) {
  constexpr std::size_t kSize = 16u << 20;
  const auto file = workspace / "large";
  tavrin::testing::write_file(file, pattern_file(kSize));
  Json addresses = Json::array();
  for (int i = 0; i < 5; ++i) addresses.push_back(app.request(
        Json{{"op", "keep_bytes"}, {"window", "main"}, {"size", kSize}, {"lifetime_ms", 600000}}));
  const std::string n = std::to_string(kSize);
  auto read = app.eval("main", std::string(kAlternating) + "const addresses = " + tavrin::to_json_text(addresses) +
                                   "; const path = " + tavrin::json_quote(file.string()) + R"(;
    return await rounds({
      fetch: async (r) => {
        const buffer = await (await fetch(addresses[r], { cache: 'no-store' })).arrayBuffer();
        if (buffer.byteLength !== )" + n + R"() throw 'short fetch';
      },
      command: async () => {
        const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path });
        if (a.length !== )" + n + R"() throw 'short read';
      },
    });)", std::chrono::minutes(5));
  const std::string target = tavrin::json_quote((workspace / "written").string());
  // The baseline posts under tickets for room, as the bridge does; what it
  // posts is never taken and goes when its time is up.
  Json tickets = Json::array();
  for (int i = 0; i < 5; ++i) {
    tickets.push_back(app.request(Json{{"op", "bytes_room"}, {"window", "main"}, {"size", kSize}}));
  }
  auto written = app.eval("main", std::string(kAlternating) + "const n = " + n + "; const path = " + target +
                                      "; const tickets = " + tavrin::to_json_text(tickets) + R"(;
    const typed = new Uint8Array(n);
    for (let i = 0; i < n; i++) typed[i] = (i * 131) & 255;
    const plain = Array.from(typed);
    return await rounds({
      post: async (r) => {
        const response = await fetch(tickets[r], { method: 'POST', body: typed, cache: 'no-store' });
        if (!response.ok) throw 'post refused: ' + response.status;
        await response.text();
      },
      typed: () => window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes: typed }),
      array: () => window.__TAVRIN__.invoke('tauri_write_file_bytes', { path, bytes: plain }),
    });)", std::chrono::minutes(5));
  if (!read.is_object() || !written.is_object()) {
    std::printf("16 MiB %s failed: %s %s\n", when, read.dump().c_str(), written.dump().c_str());
    return false;
  }
  std::printf("read 16 MiB into an Array, %s (medians of 5, alternating): %s (target <= 2x)\n", when,
              ratio_text(read["command"], "the page's own fetch + arrayBuffer", read["fetch"]).c_str());
  std::printf("write 16 MiB from an Array, %s (medians of 5, alternating): %s (target <= 2x)\n", when,
              ratio_text(written["array"], "the page's own POST", written["post"]).c_str());
  std::printf("write 16 MiB from a Uint8Array, %s (medians of 5, alternating): %s\n", when,
              ratio_text(written["typed"], "the page's own POST", written["post"]).c_str());
  return true;
}

// 16 MiB each way through a plain Array, the command and its baseline in turn
// within each round: once on the machine as it is, once with every processor
// kept busy besides. Ends the program.
int run_large(AppDriver& app, const TempDir& workspace) {
  if (!large_arrays(app, workspace, "as the machine is")) return 1;
  {
    const tavrin::bench::BusyLoad load(std::max(1u, std::thread::hardware_concurrency()));
    if (!large_arrays(app, workspace, "with every processor kept busy")) return 1;
  }
  app.ask_exit(0);
  app.wait_exit();
  return 0;
}

}  // namespace

// With the argument "large", only the 16 MiB comparisons run.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool large_only = argc > 1 && std::string(argv[1]) == "large";
  TempDir home;
  TempDir workspace;
  tavrin::testing::write_file(home.path() / "data/com.tavrin.docs/allowed-folder-roots.json",
                              R"({"migrated": true, "roots": [)" + tavrin::json_quote(workspace.path().string()) + "]}");
  AppDriver app(home.path());
  app.wait_loaded("main");
  if (large_only) return run_large(app, workspace);

  // Memory after ten 16 MiB reads, against the idle figure before them.
  const auto big = workspace / "memory";
  tavrin::testing::write_file(big, pattern_file(16u << 20));
  const long idle = tavrin::testing::resident_kib(app.pid());
  const long idle_children = descendants_rss_kib(app.pid());
  app.eval("main", "const path = " + tavrin::json_quote(big.string()) + R"(;
    for (let i = 0; i < 10; i++) {
      const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path });
      if (a.length !== 16777216) throw 'short read';
    }
    return null;)", std::chrono::minutes(5));
  const long peak = tavrin::testing::resident_kib(app.pid());
  const long peak_children = descendants_rss_kib(app.pid());
  const auto reads_done = std::chrono::steady_clock::now();
  // Both the program and its web and network processes are watched: either
  // may be the one that keeps the memory.
  double back_after = -1, children_back_after = -1;
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - reads_done).count();
  };
  while (std::chrono::steady_clock::now() - reads_done < std::chrono::seconds(60)) {
    if (back_after < 0 && tavrin::testing::resident_kib(app.pid()) <= idle + idle / 10) back_after = since();
    if (children_back_after < 0 && descendants_rss_kib(app.pid()) <= idle_children + idle_children / 10) {
      children_back_after = since();
    }
    if (back_after >= 0 && children_back_after >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto back_text = [](double seconds) {
    char text[64];
    if (seconds < 0) return std::string("not back within 60 s");
    std::snprintf(text, sizeof text, "back within 10%% of idle after %.2f s", seconds);
    return std::string(text);
  };
  std::printf("memory after ten 16 MiB reads: program %ld MiB idle, %ld MiB after the reads, %ld MiB now, %s; "
              "web and network processes %ld MiB idle, %ld MiB after the reads, %ld MiB now, %s "
              "(target: a few seconds for each)\n",
              idle / 1024, peak / 1024, tavrin::testing::resident_kib(app.pid()) / 1024, back_text(back_after).c_str(),
              idle_children / 1024, peak_children / 1024, descendants_rss_kib(app.pid()) / 1024,
              back_text(children_back_after).c_str());
  struct Size {
    const char* name;
    std::size_t bytes;
    int calls;  // per timed round
  } sizes[] = {{"1 MiB", 1u << 20, 10}, {"64 KiB", 64u << 10, 100}};
  constexpr int kRounds = 5;

  for (const auto& size : sizes) {
    const auto file = workspace / ("read-" + std::to_string(size.bytes));
    tavrin::testing::write_file(file, pattern_file(size.bytes));
    // The baseline fetches the same bytes from one-shot addresses of the
    // application origin, kept beforehand so that only the fetch is timed.
    Json addresses = Json::array();
    for (int i = 0; i < kRounds * size.calls; ++i) {
      addresses.push_back(app.request(Json{{"op", "keep_bytes"}, {"window", "main"}, {"size", size.bytes}}));
    }
    auto fetched = app.eval("main", std::string(kTimer) + "const addresses = " + tavrin::to_json_text(addresses) +
                                        ";" + "return await best(" + std::to_string(kRounds) + ", " +
                                        std::to_string(size.calls) + R"(, async (i) => {
          const buffer = await (await fetch(addresses[i], { cache: 'no-store' })).arrayBuffer();
          if (buffer.byteLength !== )" + std::to_string(size.bytes) + R"() throw 'short fetch';
        });)", std::chrono::minutes(5));
    auto read = app.eval("main", std::string(kTimer) + "const path = " + tavrin::json_quote(file.string()) + ";" +
                                     "return await best(" + std::to_string(kRounds) + ", " +
                                     std::to_string(size.calls) + R"(, async () => {
          const a = await window.__TAVRIN__.invoke('tauri_read_file_bytes', { path });
          if (a.length !== )" + std::to_string(size.bytes) + R"() throw 'short read';
        });)", std::chrono::minutes(5));
    if (!fetched.is_number() || !read.is_number()) {
      std::printf("read %s failed: %s %s\n", size.name, fetched.dump().c_str(), read.dump().c_str());
      return 1;
    }
    const double f = fetched.get<double>(), r = read.get<double>();
    std::printf("read %s into an Array: command %.2f ms, page's own fetch + arrayBuffer %.2f ms: %.2fx (target <= 2x at 1 MiB)\n",
                size.name, r, f, f > 0 ? r / f : 0.0);
  }

  // Around the size from which answers travel apart: below it they come as
  // JSON text in the reply, from it on through a one-shot address.
  {
    std::string line = "read around the size that travels apart (per call):";
    constexpr std::size_t apart = tavrin::desktop::kBytesApartMin;
    for (const std::size_t n : {apart / 4, apart / 2, apart - 1, apart, apart * 2}) {
      const auto file = workspace / ("around-" + std::to_string(n));
      tavrin::testing::write_file(file, pattern_file(n));
      auto ms = app.eval("main", std::string(kTimer) + "const path = " + tavrin::json_quote(file.string()) + R"(;
        return await best(5, 50, () => window.__TAVRIN__.invoke('tauri_read_file_bytes', { path }));)",
                         std::chrono::minutes(5));
      char part[64];
      std::snprintf(part, sizeof part, " %zu bytes %.2f ms;", n, ms.is_number() ? ms.get<double>() : -1.0);
      line += part;
    }
    std::printf("%s\n", line.c_str());
  }

  return run_large(app, workspace);
}
