/*
 * Drives the folder watcher through the fake application's start and stop commands and checks what
 * it emits and what it writes to the native diagnostics log. Each test gets fresh data, granted
 * and scratch directories, both watcher states registered, and the granted directory as the only
 * allowed root. Tests change files on disk, then poll the emitted events or the watcher's log
 * entries until the expected ones appear or a deadline passes. The destructor clears every watcher
 * under its mutex and waits for all watch threads to end, so no late pass emits into an
 * application that is being destroyed.
 */
#include "services/watcher/folder_watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "services/files/allowed_roots.h"
#include "diagnostics/native_log.h"
#include "platform/fs_watch/fs_watch.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace tavrin::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;
using testing::write_file;

constexpr const char* kChange = "tavrin-folder-sync-change";
constexpr const char* kId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Builds the exact payload text expected for one sync change, with workspace w1 and kind object
// fixed; payloads are compared as strings, so key order and spacing must match what the watcher
// emits. An empty object_id gives a bare JSON null, e.g. change("remove", "B.json") yields
// "objectId":null.
std::string change(const std::string& action, const std::string& rel, const std::string& object_id = "") {
  std::string id = object_id.empty() ? "null" : "\"" + object_id + "\"";
  return R"({"workspaceId":"w1","kind":"object","action":")" + action + R"(","objectId":)" + id +
         R"(,"relativePath":")" + rel + R"("})";
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() {
    app.data_dir = data.path();
    app.states().manage(std::make_shared<FolderWatcherState>());
    app.states().manage(std::make_shared<AllowedFolderRootsState>());
    roots().roots.push_back(granted.path());
    // With migration marked done, a start must name a folder under an existing root and never adds
    // one; the legacy test flips this to show the other path.
    roots().migrated = true;
    // Relative paths in payloads are counted from this objects folder, e.g.
    // objects/Projects/Plan.json is reported as Projects/Plan.json.
    fs::create_directories(workspace / "objects");
  }
  ~FolderWatcherTest() override {
    {
      std::lock_guard lock(watchers().mutex);
      watchers().watchers.clear();
    }
    // A dropped watcher may run one more pass; let it finish before the
    // application it emits to goes away.
    EXPECT_TRUE(wait_until_no_watch_threads());
  }

  static bool wait_until_no_watch_threads() {
    // Polls every 5 ms for up to 60 s and returns false only if watch threads are still alive at
    // the deadline.
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      if (fs_watch::live_watch_threads() == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  FolderWatcherState& watchers() { return app.state<FolderWatcherState>(); }
  AllowedFolderRootsState& roots() { return app.state<AllowedFolderRootsState>(); }

  testing::JsonAnswer start(const std::string& id, const fs::path& folder) {
    return app.invoke("tauri_start_folder_watcher",
                      to_json_text(Json{{"workspaceId", id}, {"folderPath", folder.native()}}));
  }
  testing::JsonAnswer stop(const std::string& id) {
    return app.invoke("tauri_stop_folder_watcher", to_json_text(Json{{"workspaceId", id}}));
  }

  // Saves a file the way editors do: written beside the folder, then renamed
  // in, which the watcher sees as exactly one change.
  void save_into(const fs::path& target, const std::string& content) {
    // The file is fully written in a separate temp directory before it is moved in, so the watched
    // tree only ever sees the finished file arrive.
    write_file(scratch / "tmp", content);
    fs::rename(scratch / "tmp", target);
  }

  std::vector<std::string> payloads(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until the events of `event` end with `expected` (in order).
  bool wait_for_tail(const std::string& event, const std::vector<std::string>& expected) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      auto got = payloads(event);
      // Compares from the back, so earlier events are ignored: got {X, A, B} with expected {A, B}
      // passes, while got {A, B, X} does not.
      if (got.size() >= expected.size() && std::equal(expected.rbegin(), expected.rend(), got.rbegin())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Blocks until one more event than is already recorded arrives, or 100 ms pass, so the
      // deadline is rechecked at least that often; a timeout here just loops.
      app.wait_for_emitted(app.emitted().size() + 1, 100ms);
    }
  }

  // The watcher's diagnostics entries, as "level message | detail".
  std::vector<std::string> log_lines() {
    auto path = diagnostics::native_log_path(app);
    // Reads the log under the same lock its writers take, so an entry is never read half-written.
    std::lock_guard guard(diagnostics::native_log_lock());
    std::vector<std::string> out;
    for (const auto& e : diagnostics::read_native_log_entries(*path)) {
      // A missing detail prints as "null", which is why the stop entries below end in "| null".
      if (e.area == "watcher") out.push_back(e.level + " " + e.message + " | " + e.detail.value_or("null"));
    }
    return out;
  }
  bool wait_for_log(const std::string& line) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      auto lines = log_lines();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempDir data;
  TempDir granted;
  TempDir scratch;
  fs::path workspace = granted / "ws";
  FakeApp app;
};

TEST_F(FolderWatcherTest, OutsideChangesBecomeFolderSyncEvents) {
  write_file(workspace / "objects/A.json", "{}");
  ASSERT_EQ(start("w1", workspace).value(), "null");

  // Only the file named by kId gets its objectId filled in; the files named A, B, Projects/Plan
  // and so on below report null.
  save_into(workspace / "objects" / (std::string(kId) + ".json"), "{}");
  EXPECT_TRUE(wait_for_tail(kChange, {change("upsert", std::string(kId) + ".json", kId)}));

  // The log detail carries the absolute path, while the payload carries the path relative to
  // objects.
  EXPECT_TRUE(wait_for_log("info Folder watcher event for workspace w1 | action=upsert kind=object path=" +
                           (workspace / "objects" / kId).native() + ".json object_id=" + kId +
                           " relative_path=" + kId + ".json"));

  // A rename inside objects is reported as two upserts, old name first, not as a removal of the
  // old name.
  fs::rename(workspace / "objects/A.json", workspace / "objects/B.json");
  EXPECT_TRUE(wait_for_tail(kChange, {change("upsert", "A.json"), change("upsert", "B.json")}));

  fs::remove(workspace / "objects/B.json");
  EXPECT_TRUE(wait_for_tail(kChange, {change("remove", "B.json")}));

  // A folder made after the start is watched, and a file in it is seen.
  fs::create_directories(workspace / "objects/Projects");
  save_into(workspace / "objects/Projects/Plan.json", "{}");
  EXPECT_TRUE(wait_for_tail(kChange, {change("upsert", "Projects/Plan.json")}));

  // Nothing outside the folder format is reported: changes made before a
  // sentinel object are due no later than it, so once the sentinel is
  // reported the others would have been too.
  save_into(workspace / "notes.txt", "x");
  save_into(workspace / "markdown.md", "x");
  save_into(workspace / "objects/Sentinel.json", "{}");
  ASSERT_TRUE(wait_for_tail(kChange, {change("upsert", "Sentinel.json")}));
  for (const auto& payload : payloads(kChange)) {
    EXPECT_EQ(payload.find("notes.txt"), std::string::npos) << payload;
    EXPECT_EQ(payload.find("markdown.md"), std::string::npos) << payload;
  }
}

TEST_F(FolderWatcherTest, StartingTwiceKeepsOnlyTheSecondWatcher) {
  ASSERT_EQ(start("w1", workspace).value(), "null");
  // The second start for the same workspace replaces the first, so the map still holds one entry
  // for w1.
  ASSERT_EQ(start("w1", workspace).value(), "null");
  {
    std::lock_guard lock(watchers().mutex);
    EXPECT_EQ(watchers().watchers.size(), 1u);
  }
  save_into(workspace / "objects/Once.json", "{}");
  ASSERT_TRUE(wait_for_tail(kChange, {change("upsert", "Once.json")}));
  // A second watcher would report Once.json again before the later file.
  save_into(workspace / "objects/Later.json", "{}");
  ASSERT_TRUE(wait_for_tail(kChange, {change("upsert", "Later.json")}));
  // Comparing the whole list proves Once.json was reported exactly once.
  EXPECT_EQ(payloads(kChange),
            (std::vector<std::string>{change("upsert", "Once.json"), change("upsert", "Later.json")}));
}

TEST_F(FolderWatcherTest, StopEndsTheEventsAndAnswersNullForAnyId) {
  ASSERT_EQ(start("w1", workspace).value(), "null");
  ASSERT_EQ(stop("w1").value(), "null");
  // Stopping an id that was never started still answers null and is logged like a real stop.
  EXPECT_EQ(stop("never-started").value(), "null");
  {
    std::lock_guard lock(watchers().mutex);
    EXPECT_TRUE(watchers().watchers.empty());
  }
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  // The two stop entries must be the last two watcher lines, in call order.
  EXPECT_EQ(lines[lines.size() - 2], "info Stopping folder watcher for workspace w1 | null");
  EXPECT_EQ(lines.back(), "info Stopping folder watcher for workspace never-started | null");
  // With the stopped watcher's threads gone, nothing can report the change.
  ASSERT_TRUE(wait_until_no_watch_threads());
  save_into(workspace / "objects/Late.json", "{}");
  // Nothing was changed while the watcher ran, so any emission here could only come from a watcher
  // that outlived its stop.
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(FolderWatcherTest, RefusedStartsLeaveTheRunningWatcherAlone) {
  TempDir elsewhere;
  write_file(workspace / "file.json", "{}");
  ASSERT_EQ(start("w1", workspace).value(), "null");
  // Kept only for an identity check: the failed starts below must neither replace nor remove this
  // watcher.
  const fs_watch::DebouncedWatcher* running = nullptr;
  {
    std::lock_guard lock(watchers().mutex);
    running = watchers().watchers.at("w1").watcher.get();
  }

  const std::string not_a_directory = "Folder watcher path is not a directory.";
  // A file, a missing path and an empty path all fail as not a directory; a real directory outside
  // the granted root is refused with the picker message and logged as a refusal rather than a
  // failure to start.
  struct Case {
    fs::path folder;
    std::string answer;
    std::string logged;  // the error entry that follows the start entry
  } cases[] = {
      {workspace / "file.json", not_a_directory, "error Failed to start folder watcher for workspace w1 | " + not_a_directory},
      {workspace / "missing", not_a_directory, "error Failed to start folder watcher for workspace w1 | " + not_a_directory},
      {"", not_a_directory, "error Failed to start folder watcher for workspace w1 | " + not_a_directory},
      {elsewhere.path(), std::string(kNotFromPickerText),
       "error Refused folder watcher for workspace w1 | " + std::string(kNotFromPickerText)},
  };
  for (const auto& c : cases) {
    auto answer = start("w1", c.folder);
    ASSERT_FALSE(answer.ok()) << c.folder;
    EXPECT_EQ(answer.error().message, c.answer) << c.folder;
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    // Every attempt first logs a start entry with the raw path, then its error entry.
    EXPECT_EQ(lines[lines.size() - 2], "info Starting folder watcher for workspace w1 | " + c.folder.native());
    EXPECT_EQ(lines.back(), c.logged);
  }
  {
    std::lock_guard lock(watchers().mutex);
    ASSERT_EQ(watchers().watchers.size(), 1u);
    EXPECT_EQ(watchers().watchers.at("w1").watcher.get(), running);
  }
  std::lock_guard lock(roots().roots_mutex);
  // A refused start must not register its folder as a root.
  EXPECT_EQ(roots().roots, std::vector<fs::path>{granted.path()});
}

TEST_F(FolderWatcherTest, LegacyModeRegistersTheFolderItWatches) {
  TempDir elsewhere;
  // With migration not done, a start outside the granted root is accepted and its folder is
  // appended to the roots after the existing one.
  roots().migrated = false;
  ASSERT_EQ(start("w2", elsewhere.path()).value(), "null");
  std::lock_guard lock(roots().roots_mutex);
  EXPECT_EQ(roots().roots, (std::vector<fs::path>{granted.path(), elsewhere.path()}));
}

TEST_F(FolderWatcherTest, WatchesTheCanonicalRootAndReportsItsLoss) {
  fs::create_directory_symlink(workspace, granted / "link");
  ASSERT_EQ(start("w1", granted / "link").value(), "null");
  // The start logs both the path as given and its canonical form; the watcher watches the
  // canonical one.
  EXPECT_EQ(log_lines().back(), "info Resolved watcher path for workspace w1 | raw=" + (granted / "link").native() +
                                    " canonical=" + workspace.native());

  // The change is made through the real path and is still reported, since the watch is on the
  // canonical root.
  save_into(workspace / "objects/Via.json", "{}");
  EXPECT_TRUE(wait_for_tail(kChange, {change("upsert", "Via.json")}));

  fs::remove_all(workspace);
  // The error text quotes the canonical path with json_quote, and the error event's folderPath is
  // that canonical path, not the link.
  std::string error = "The watched folder was deleted or moved away. about [" + json_quote(workspace.native()) + "]";
  EXPECT_TRUE(wait_for_tail("tavrin-folder-sync-error",
                            {to_json_text(Json{{"workspaceId", "w1"}, {"error", error}, {"folderPath", workspace.native()}})}));
  EXPECT_TRUE(wait_for_log("error Native watcher error for workspace w1 | " + error));
}

}  // namespace
}  // namespace tavrin::services
