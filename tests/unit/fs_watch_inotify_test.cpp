/*
 * Checks the Linux inotify backend of the file watcher: how raw inotify masks map to event kinds,
 * and what a debounced watcher reports for real changes under a temporary directory. Watched
 * creates a watcher with a 40 ms hold, watches a root recursively, registers its existing tree and
 * hands every batch to a shared Recorder. Tests then wait on the recorder's condition variable,
 * for up to five seconds, for one event or error text. The last test keeps the debounce thread
 * inside its handler with a Gate to show that dropping the watcher does not wait for that thread.
 */
#include <sys/inotify.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fs_watch/fs_watch.h"
#include "platform/fs_watch/inotify_events.h"
#include "support/temp_dir.h"

namespace tavrin::fs_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// IN_ISDIR sets the directory flag on creations and removals only; queue overflow, ignored and
// self masks map to no event kind.
TEST(InotifyEvents, MasksMapToEventKinds) {
  struct Case {
    std::uint32_t mask;
    std::optional<EventKind> expected;
  } cases[] = {
      {IN_CREATE, EventKind::created(false)},
      {IN_CREATE | IN_ISDIR, EventKind::created(true)},
      {IN_MODIFY, EventKind::modified(ModifyKind::data)},
      {IN_ATTRIB, EventKind::modified(ModifyKind::metadata)},
      {IN_MOVED_FROM, EventKind::renamed(RenameMode::from)},
      {IN_MOVED_TO | IN_ISDIR, EventKind::renamed(RenameMode::to)},
      {IN_DELETE, EventKind::removed(false)},
      {IN_DELETE | IN_ISDIR, EventKind::removed(true)},
      {IN_CLOSE_WRITE, EventKind::accessed(AccessKind::close, AccessMode::write)},
      {IN_CLOSE_NOWRITE, EventKind::accessed(AccessKind::close, AccessMode::read)},
      {IN_OPEN, EventKind::accessed(AccessKind::open)},
      {IN_ACCESS, EventKind::accessed(AccessKind::read)},
      {IN_Q_OVERFLOW, std::nullopt},
      {IN_IGNORED, std::nullopt},
      {IN_DELETE_SELF, std::nullopt},
      {IN_MOVE_SELF, std::nullopt},
  };
  // The mask is streamed in hex so a failing case names its flag bits.
  for (const auto& c : cases) EXPECT_EQ(event_kind_for_inotify_mask(c.mask), c.expected) << std::hex << c.mask;
}

// Collects what the debounce thread hands on. Shared with the handler so that
// a pass that runs after the watcher was dropped still finds it alive.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  std::vector<WatchError> errors;

  // The lambda holds its own shared_ptr to the recorder, keeping it alive for a pass that runs
  // after its owner is gone; it appends events or errors under the mutex and wakes every waiter.
  static BatchHandler handler(const std::shared_ptr<Recorder>& r) {
    return [r](const EventBatch& batch) {
      std::lock_guard lock(r->mutex);
      if (auto* e = std::get_if<std::vector<Event>>(&batch)) {
        r->events.insert(r->events.end(), e->begin(), e->end());
      } else {
        auto& errs = std::get<std::vector<WatchError>>(batch);
        r->errors.insert(r->errors.end(), errs.begin(), errs.end());
      }
      r->changed.notify_all();
    };
  }
  // Callers must hold the mutex. Paths are compared as a whole ordered vector, so a paired rename
  // must list the old path before the new.
  bool has_event(const EventKind& kind, const std::vector<fs::path>& paths) {
    for (const auto& e : events) {
      if (e.kind == kind && e.paths == paths) return true;
    }
    return false;
  }
  // The predicate is rechecked on each notification; false means no match within 5 s.
  bool wait_event(const EventKind& kind, std::vector<fs::path> paths) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return has_event(kind, paths); });
  }
  bool wait_error(const std::string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] {
      for (const auto& e : errors) {
        if (e.text() == text) return true;
      }
      return false;
    });
  }
  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

const EventKind kCreated = EventKind::created(false);
const EventKind kWritten = EventKind::modified(ModifyKind::data);

struct Watched {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<DebouncedWatcher> watcher;

  explicit Watched(const fs::path& root) {
    // A short hold keeps the tests quick; the rules do not depend on it.
    auto created = create_debounced_watcher(40ms, 10ms, Recorder::handler(recorder));
    EXPECT_TRUE(created.ok());
    watcher = std::move(created).value();
    // Watching and registering the tree both happen before any test changes a file, so folders
    // that already exist, such as a/b, are covered from the start.
    auto watched = watcher->watch(root, true);
    EXPECT_TRUE(watched.ok()) << watched.error().message;
    watcher->register_tree(root, true);
  }
};

TEST(InotifyWatcher, SeesFoldersThatExistedAndFoldersThatAppear) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  Watched w(dir.path());

  write_file(dir / "a/b/x.json", "1");
  EXPECT_TRUE(w.recorder->wait_event(kCreated, {dir / "a/b/x.json"}));
  // A new file written and closed shows up both as a creation and as a close after writing, on the
  // same path.
  EXPECT_TRUE(w.recorder->wait_event(EventKind::accessed(AccessKind::close, AccessMode::write), {dir / "a/b/x.json"}));

  // A file written right after its folders were made, before the watcher can
  // have added their watches, is still reported; later writes too.
  fs::create_directories(dir / "n/m");
  write_file(dir / "n/m/f.json", "1");
  EXPECT_TRUE(w.recorder->wait_event(kCreated, {dir / "n/m/f.json"}));
  std::ofstream(dir / "n/m/f.json", std::ios::app) << "2";
  EXPECT_TRUE(w.recorder->wait_event(kWritten, {dir / "n/m/f.json"}));
}

TEST(InotifyWatcher, PairsRenamesAndFollowsRenamedFolders) {
  TempDir dir;
  fs::create_directories(dir / "d");
  write_file(dir / "a.json", "1");
  Watched w(dir.path());

  fs::rename(dir / "a.json", dir / "b.json");
  // A rename within the tree arrives as one paired event, old path first.
  EXPECT_TRUE(w.recorder->wait_event(EventKind::renamed(RenameMode::both), {dir / "a.json", dir / "b.json"}));

  fs::rename(dir / "d", dir / "e");
  EXPECT_TRUE(w.recorder->wait_event(EventKind::renamed(RenameMode::both), {dir / "d", dir / "e"}));
  write_file(dir / "e/x.json", "1");
  // After the folder is renamed, a file created inside it is reported under the new folder name.
  EXPECT_TRUE(w.recorder->wait_event(kCreated, {dir / "e/x.json"}));
}

TEST(InotifyWatcher, MovesAcrossTheTreeBoundaryArriveAsOneHalf) {
  TempDir outside;
  TempDir dir;
  write_file(outside / "in.json", "1");
  write_file(outside / "folder/k.json", "1");
  write_file(dir / "out.json", "1");
  Watched w(dir.path());

  // A move in from an unwatched folder has only its arriving half, and a move out only its leaving
  // half.
  fs::rename(outside / "in.json", dir / "in.json");
  EXPECT_TRUE(w.recorder->wait_event(EventKind::renamed(RenameMode::to), {dir / "in.json"}));
  fs::rename(dir / "out.json", outside / "out.json");
  EXPECT_TRUE(w.recorder->wait_event(EventKind::renamed(RenameMode::from), {dir / "out.json"}));

  // A folder moved in brings its content, and is watched from then on.
  fs::rename(outside / "folder", dir / "folder");
  EXPECT_TRUE(w.recorder->wait_event(EventKind::renamed(RenameMode::to), {dir / "folder"}));
  // The content of a folder moved in is reported as creations, and later writes in it are seen
  // too.
  EXPECT_TRUE(w.recorder->wait_event(kCreated, {dir / "folder/k.json"}));
  std::ofstream(dir / "folder/k.json", std::ios::app) << "2";
  EXPECT_TRUE(w.recorder->wait_event(kWritten, {dir / "folder/k.json"}));
}

TEST(InotifyWatcher, ReportsRemovalsAndTheLossOfTheRoot) {
  TempDir parent;
  fs::path root = parent / "root";
  write_file(root / "gone.json", "1");
  Watched w(root);

  fs::remove(root / "gone.json");
  EXPECT_TRUE(w.recorder->wait_event(EventKind::removed(false), {root / "gone.json"}));
  fs::remove_all(root);
  // Losing the root arrives as an error carrying the quoted root path, not as a removal event.
  EXPECT_TRUE(w.recorder->wait_error("The watched folder was deleted or moved away. about [\"" + root.native() + "\"]"));
}

TEST(InotifyWatcher, WatchesASingleFile) {
  TempDir dir;
  write_file(dir / "one.json", "1");
  Watched w(dir / "one.json");
  std::ofstream(dir / "one.json", std::ios::app) << "2";
  // With a file as the root, writes to that file are reported under its own path.
  EXPECT_TRUE(w.recorder->wait_event(kWritten, {dir / "one.json"}));
}

TEST(InotifyWatcher, RefusesPathsItCannotWatch) {
  TempDir dir;
  auto created = create_debounced_watcher(40ms, 10ms, [](const EventBatch&) {});
  ASSERT_TRUE(created.ok());
  auto missing = created.value()->watch(dir / "missing", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Error in watcher: No path was found. about [\"" + (dir / "missing").native() + "\"]");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = created.value()->watch(dir / "fifo", true);
  ASSERT_FALSE(fifo.ok());
  // A FIFO exists but is neither a regular file nor a directory, so it is refused with a different
  // message than a missing path.
  EXPECT_EQ(fifo.error().message, "Input watch path is neither a file nor a directory.");
}

bool wait_until_no_watch_threads() {
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    if (live_watch_threads() == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Holds the debounce thread inside the handler until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;

  // Called on the debounce thread: marks it as inside, wakes the test, then blocks until let_go
  // opens the gate.
  void pass() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_inside() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return inside; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(InotifyWatcher, DroppedWatcherGoesQuietWithoutWaiting) {
  TempDir dir;
  auto recorder = std::make_shared<Recorder>();
  auto gate = std::make_shared<Gate>();
  auto created = create_debounced_watcher(40ms, 10ms, [recorder, gate](const EventBatch& batch) {
    gate->pass();
    Recorder::handler(recorder)(batch);
  });
  ASSERT_TRUE(created.ok());
  auto watcher = std::move(created).value();
  ASSERT_TRUE(watcher->watch(dir.path(), true).ok());
  write_file(dir / "before.json", "1");
  // Waits until the first batch has reached the handler, so the debounce thread is now held at the
  // gate.
  ASSERT_TRUE(gate->wait_inside());

  // The debounce thread is held inside the handler: dropping the watcher must
  // not wait for it. A drop that did would only end once the gate opens.
  std::mutex dropped_mutex;
  std::condition_variable dropped_changed;
  bool dropped = false;
  // The drop runs on its own thread so the test can still open the gate if the drop blocks; the
  // flag below records whether it finished while the gate was closed.
  std::thread dropper([&] {
    watcher.reset();
    std::lock_guard lock(dropped_mutex);
    dropped = true;
    dropped_changed.notify_all();
  });
  bool dropped_while_held = false;
  {
    std::unique_lock lock(dropped_mutex);
    dropped_while_held = dropped_changed.wait_for(lock, 60s, [&] { return dropped; });
  }
  // The gate is opened even if the drop did not finish, so that the join below cannot wait
  // forever.
  gate->let_go();
  dropper.join();
  EXPECT_TRUE(dropped_while_held) << "dropping the watcher waited for its debounce thread";

  // The pass under way finishes; once the threads have ended, nothing more
  // can arrive.
  ASSERT_TRUE(wait_until_no_watch_threads());
  std::size_t seen = recorder->event_count();
  write_file(dir / "after.json", "1");
  // No watch thread is left, so a file written afterwards must not change the count; no wait is
  // needed before comparing.
  EXPECT_EQ(recorder->event_count(), seen);
}

}  // namespace
}  // namespace tavrin::fs_watch
