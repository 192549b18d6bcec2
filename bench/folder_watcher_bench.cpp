// Folder watcher under load, through the real commands and the real inotify
// watch layer:
// - a burst of file creations and then of modifications in a watched tree:
//   every change must be emitted, none lost; CPU time per change against the
//   writer's own; time from the last write to the last event past the hold;
// - the start's tree walk against a plain recursive readdir of the same tree.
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
#include <set>
#include <thread>

#include "platform/fs_watch/fs_watch.h"
#include "services/allowed_roots.h"
#include "services/folder_watcher.h"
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
