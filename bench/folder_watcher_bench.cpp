// Folder watcher under load, through the real commands and the real inotify
// watch layer:
// - a burst of file creations and then of modifications in a watched tree:
//   every change must be emitted, none lost; CPU time per change against the
//   writer's own; time from the last write to the last event past the hold;
// - the start's tree walk against a plain recursive readdir of the same tree;
// - with the diagnostics log on, as in the program, how soon each change of a
//   burst of 2,000 files written back to back reaches the page, against 200
//   files written 10 ms apart: p99 of write-to-emit (target <= 1.2x).
//
// Usage: folder_watcher_bench [folders] [files]   (default 1000 10000)

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs_watch/fs_watch.h"
#include "services/files/allowed_roots.h"
#include "services/watcher/folder_watcher.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::services::AllowedFolderRootsState;
using tavrin::services::FolderWatcherState;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of the watcher's own threads (the watch and debounce threads),
// from the scheduler's per-thread counters in nanoseconds.
double watcher_threads_cpu_seconds() {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != "tavrin-watch" && comm != "tavrin-debounce") continue;
    unsigned long long on_cpu_ns = 0;
    if (std::ifstream(task.path() / "schedstat") >> on_cpu_ns) total += static_cast<double>(on_cpu_ns) / 1e9;
  }
  return total;
}

std::optional<long> read_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  long value = 0;
  if (in >> value) return value;
  return std::nullopt;
}
bool write_limit(const char* name, long value) {
  std::ofstream out(std::string("/proc/sys/fs/inotify/") + name);
  out << value;
  out.flush();
  return out.good() && read_limit(name) == value;
}

std::vector<std::string> file_paths(const fs::path& root, int folders, int files) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) {
    out.push_back((root / "objects" / ("d" + std::to_string(i % folders)) / ("f" + std::to_string(i) + ".json")).native());
  }
  return out;
}

// Writes every file from a thread of its own (a forked writer would turn
// every page the watcher touches into a copy-on-write fault).
struct WriterResult {
  double cpu_seconds = 0;
  Clock::time_point finished;
  bool failed = false;
};
WriterResult write_all(const std::vector<std::string>& paths, bool append) {
  WriterResult result;
  std::thread([&] {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    const char content[] = "{\"v\":1}\n";
    for (const auto& p : paths) {
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
      if (fd < 0 || ::write(fd, content, sizeof content - 1) < 0) result.failed = true;
      if (fd >= 0) ::close(fd);
    }
    result.finished = Clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    result.cpu_seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  }).join();
  if (result.failed) std::fprintf(stderr, "writer failed\n");
  return result;
}

struct PhaseResult {
  std::size_t events = 0;
  std::size_t distinct = 0;
  std::size_t errors = 0;
};

PhaseResult run_phase(const char* name, tavrin::testing::FakeApp& app, const std::vector<std::string>& paths,
                      bool append) {
  std::size_t before = app.emitted().size();
  double cpu_before = watcher_threads_cpu_seconds();
  WriterResult writer = write_all(paths, append);

  // Wait until one event per file has arrived, then a little longer for
  // anything that would come twice.
  const std::size_t expected = paths.size();
  // Looks every 2 ms without waiting on the recorder, so that no emission
  // has to wake this thread and the watcher runs as it would in the program.
  Clock::time_point last_event = Clock::now();
  bool complete = false;
  while (!complete && Clock::now() - writer.finished < 10s) {
    std::this_thread::sleep_for(2ms);
    complete = app.wait_for_emitted(before + expected, 0ms);
    last_event = Clock::now();
  }
  if (!complete) std::printf("  not every change arrived within 10 s of the last write\n");
  std::this_thread::sleep_for(1s);
  double cpu = watcher_threads_cpu_seconds() - cpu_before;

  PhaseResult result;
  std::set<std::string> distinct;
  auto all = app.emitted();
  for (std::size_t i = before; i < all.size(); ++i) {
    if (all[i].event == "tavrin-folder-sync-change") {
      ++result.events;
      distinct.insert(all[i].payload);
    } else {
      ++result.errors;
      std::printf("  error event: %s\n", all[i].payload.c_str());
    }
  }
  result.distinct = distinct.size();
  double latency_ms = std::chrono::duration<double, std::milli>(last_event - writer.finished).count() - 500.0;
  std::printf("%s: expected %zu, emitted %zu (distinct %zu, repeated %zu, errors %zu)\n", name, expected,
              result.events, result.distinct, result.events - result.distinct, result.errors);
  std::printf("  watcher CPU per change %.2f us, writer CPU per change %.2f us, ratio %.2f\n",
              cpu / static_cast<double>(expected) * 1e6, writer.cpu_seconds / static_cast<double>(expected) * 1e6,
              writer.cpu_seconds > 0 ? cpu / writer.cpu_seconds : 0.0);
  std::printf("  last write to last event, past the 500 ms hold: %.1f ms\n", latency_ms);
  return result;
}

bool burst(int folders, int files, bool with_log, bool& overflowed) {
  tavrin::testing::TempDir dir;
  fs::path root = dir / "ws";
  for (int i = 0; i < folders; ++i) fs::create_directories(root / "objects" / ("d" + std::to_string(i)));
  auto paths = file_paths(root, folders, files);

  tavrin::testing::FakeApp app;
  // With an application-data folder every change also writes its
  // diagnostics entry, as in the program.
  tavrin::testing::TempDir data;
  if (with_log) app.data_dir = data.path();
  app.states().manage(std::make_shared<FolderWatcherState>());
  app.states().manage(std::make_shared<AllowedFolderRootsState>());
  app.state<AllowedFolderRootsState>().roots.push_back(dir.path());
  auto started = app.invoke("tauri_start_folder_watcher",
                            tavrin::to_json_text(tavrin::Json{{"workspaceId", "w1"}, {"folderPath", root.native()}}));
  if (!started) {
    std::printf("start failed: %s\n", started.error().message.c_str());
    return false;
  }
  auto created = run_phase("creations", app, paths, false);
  auto modified = run_phase("modifications", app, paths, true);
  {
    std::lock_guard lock(app.state<FolderWatcherState>().mutex);
    app.state<FolderWatcherState>().watchers.clear();
  }
  std::this_thread::sleep_for(300ms);
  const auto want = static_cast<std::size_t>(files);
  overflowed = created.errors + modified.errors != 0;
  bool none_lost = created.distinct == want && modified.distinct == want && created.errors + modified.errors == 0;
  std::printf("burst (%s): %zu of %zu changes emitted: %s\n", with_log ? "with diagnostics log" : "log off",
              created.distinct + modified.distinct, 2 * want, none_lost ? "none lost" : "CHANGES LOST");
  return none_lost && created.events == want && modified.events == want;
}

// Stamps each emitted change with the moment it was handed to the page.
class TimedApp : public tavrin::testing::FakeApp {
 public:
  void emit_all(std::string_view event, std::string payload_json) override {
    const auto now = Clock::now();
    if (event == "tavrin-folder-sync-change") {
      // Kept as text and read afterwards, so that the stamping costs the
      // watcher's thread as little as it can.
      std::lock_guard lock(mutex_);
      arrivals_.emplace_back(payload_json, now);
      count_.store(arrivals_.size());
    }
    FakeApp::emit_all(event, std::move(payload_json));
  }
  std::size_t count() const { return count_.load(); }
  // The relative path of each change with the moment it arrived.
  std::vector<std::pair<std::string, Clock::time_point>> arrivals() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Clock::time_point>> out;
    out.reserve(arrivals_.size());
    for (const auto& [payload, at] : arrivals_) {
      out.emplace_back(tavrin::Json::parse(payload).value("relativePath", std::string()), at);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::vector<std::pair<std::string, Clock::time_point>> arrivals_;
};

// Writes `count` new files, `gap` apart (none: back to back), and answers the
// p99 and the largest time from each write to its change reaching the page.
std::optional<std::pair<double, double>> write_to_emit(TimedApp& app, const fs::path& root, const std::string& tag,
                                                       int count, std::chrono::milliseconds gap) {
  std::map<std::string, Clock::time_point> written;
  const std::size_t before = app.count();
  const char content[] = "{\"v\":1}\n";
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (gap.count() > 0) {
      std::this_thread::sleep_until(next);
      next += gap;
    }
    const std::string relative = "d" + std::to_string(i % 100) + "/" + tag + std::to_string(i) + ".json";
    const auto path = root / "objects" / relative;
    written.emplace(relative, Clock::now());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content, sizeof content - 1) < 0) return std::nullopt;
    ::close(fd);
  }
  const auto deadline = Clock::now() + 20s;
  while (app.count() < before + static_cast<std::size_t>(count) && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::vector<double> ms;
  auto arrivals = app.arrivals();
  for (std::size_t i = before; i < arrivals.size(); ++i) {
    auto it = written.find(arrivals[i].first);
    if (it == written.end()) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i].second - it->second).count());
    written.erase(it);  // a repeat counts once, at its first arrival
  }
  if (!written.empty()) {
    std::printf("  %zu of %d changes did not arrive\n", written.size(), count);
    return std::nullopt;
  }
  std::sort(ms.begin(), ms.end());
  return std::make_pair(ms[ms.size() * 99 / 100], ms.back());
}

bool burst_latency() {
  tavrin::testing::TempDir dir;
  fs::path root = dir / "ws";
  for (int i = 0; i < 100; ++i) fs::create_directories(root / "objects" / ("d" + std::to_string(i)));
  TimedApp app;
  tavrin::testing::TempDir data;
  app.data_dir = data.path();
  app.states().manage(std::make_shared<FolderWatcherState>());
  app.states().manage(std::make_shared<AllowedFolderRootsState>());
  app.state<AllowedFolderRootsState>().roots.push_back(dir.path());
  auto started = app.invoke("tauri_start_folder_watcher",
                            tavrin::to_json_text(tavrin::Json{{"workspaceId", "w1"}, {"folderPath", root.native()}}));
  if (!started) return false;
  std::vector<double> spaced, burst;
  bool ok = true;
  // Two rounds, turn about, each on new files.
  for (int round = 0; round < 2 && ok; ++round) {
    for (int pass = 0; pass < 2 && ok; ++pass) {
      const bool is_burst = (pass + round) % 2 == 1;
      const std::string tag = std::string(is_burst ? "b" : "s") + std::to_string(round) + "-";
      auto result = is_burst ? write_to_emit(app, root, tag, 2000, 0ms) : write_to_emit(app, root, tag, 200, 10ms);
      if (!result) {
        ok = false;
        break;
      }
      (is_burst ? burst : spaced).push_back(result->first);
      std::printf("  %s: p99 %.0f ms, slowest %.0f ms\n", is_burst ? "2,000 back to back" : "200 written 10 ms apart",
                  result->first, result->second);
    }
  }
  {
    std::lock_guard lock(app.state<FolderWatcherState>().mutex);
    app.state<FolderWatcherState>().watchers.clear();
  }
  std::this_thread::sleep_for(300ms);
  if (!ok) return false;
  const double s = *std::max_element(spaced.begin(), spaced.end());
  const double b = *std::max_element(burst.begin(), burst.end());
  std::printf("write to page with the diagnostics log: burst p99 %.0f ms, spaced p99 %.0f ms (worse of two rounds "
              "each): %.2fx (target <= 1.2x)\n", b, s, b / s);
  return true;
}

void raw_walk(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_type == DT_DIR) raw_walk(folder + "/" + e->d_name);
  }
  closedir(dir);
}

void tree_walk(int folders, int files) {
  tavrin::testing::TempDir dir;
  for (const auto& p : file_paths(dir.path(), folders, files)) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "{}";
  }
  constexpr int kRounds = 15;
  std::vector<double> raw, watched;
  auto time_raw = [&] {
    auto t0 = Clock::now();
    raw_walk(dir.path().native());
    raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which walk goes first, so that neither always finds the
    // caches just warmed by the other.
    if (round % 2 == 0) time_raw();

    auto watcher = tavrin::fs_watch::create_debounced_watcher(500ms, 125ms, [](const tavrin::fs_watch::EventBatch&) {});
    if (!watcher || !watcher.value()->watch(dir.path(), true)) {
      std::printf("tree walk: watcher could not start\n");
      return;
    }
    auto t1 = Clock::now();
    watcher.value()->register_tree(dir.path(), true);
    watched.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    // The kernel frees the dropped watcher's watches in the background; let
    // that finish before the next round is timed.
    watcher.value().reset();
    std::this_thread::sleep_for(100ms);
    if (round % 2 == 1) time_raw();
  }
  std::sort(raw.begin(), raw.end());
  std::sort(watched.begin(), watched.end());
  double r = raw[kRounds / 2], w = watched[kRounds / 2];
  std::printf("tree walk of %d folders, %d files: start's walk %.2f ms, raw readdir %.2f ms (medians of %d), "
              "ratio %.2f, ratio of the fastest rounds %.2f (target <= 1.5)\n",
              folders, files, w, r, kRounds, w / r, watched.front() / raw.front());
}

}  // namespace

int main(int argc, char** argv) {
  int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (folders <= 0 || files <= 0) return 2;

  auto watches = read_limit("max_user_watches");
  auto queued = read_limit("max_queued_events");
  std::printf("inotify limits: max_user_watches %ld, max_queued_events %ld\n", watches.value_or(-1),
              queued.value_or(-1));
  if (watches && *watches < folders + 16) {
    if (!write_limit("max_user_watches", folders + 1024)) {
      std::printf("max_user_watches is below the %d folders and cannot be raised; watching what it allows\n",
                  folders);
    }
  }

  tree_walk(folders, files);
  bool overflowed = false, overflowed_with_log = false;
  bool ok = burst(folders, files, false, overflowed);
  ok = burst(folders, files, true, overflowed_with_log) && ok;
  overflowed = overflowed || overflowed_with_log;
  ok = burst_latency() && ok;
  if (overflowed && queued && *queued < 4L * files) {
    // The kernel queue may have overflowed: try once more with room for the
    // whole burst, when this process may change the limit, and put it back.
    if (write_limit("max_queued_events", 4L * files)) {
      std::printf("retrying with max_queued_events %ld\n", 4L * files);
      ok = burst(folders, files, false, overflowed);
      write_limit("max_queued_events", *queued);
    } else {
      std::printf("max_queued_events cannot be raised here; the result above stands\n");
    }
  }
  if (watches && *watches < folders + 16) write_limit("max_user_watches", *watches);
  return ok ? 0 : 1;
}
