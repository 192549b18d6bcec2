// The watcher over inotify. One inotify instance per watcher, one watch per
// folder of the tree: inotify is not recursive, so folders that appear are
// added as they are seen, and their content at that moment is reported as
// created, because anything written into them before the watch existed would
// otherwise go unseen.

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/core/thread_pool.h"
#include "platform/core/unique_fd.h"
#include "platform/fs_watch/debouncer.h"
#include "platform/fs_watch/fs_watch.h"
#include "platform/fs_watch/inotify_events.h"

namespace tavrin::fs_watch {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;
// The kernel's queue is short (fs.inotify.max_queued_events) and overflows
// when the watch thread falls behind a burst, so each wake-up first empties
// it into memory, without the lock, up to this much, and only then handles
// the records.
constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;
constexpr std::size_t kKeptBufferBytes = 1024 * 1024;
// How long an old-name half waits for its new-name half before it is taken
// to have left the watched tree. The kernel queues both halves of a rename
// together, so this only matters when a read splits them.
constexpr int kRenamePairWaitMs = 10;

constexpr const char* kWatchLimitReached = "OS file watch limit reached.";
constexpr const char* kQueueOverflowed =
    "Too many changes at once: the system's change queue overflowed and some changes were lost.";
constexpr const char* kRootGone = "The watched folder was deleted or moved away.";

bool is_at_or_below(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// The folders that have a watch. Looking folders up by name is only needed
// when one is renamed or leaves the tree, which is rare enough for a scan;
// the start, which fills the table on the user-interface thread, stays lean.
struct WatchTable {
  std::unordered_map<int, std::string> by_wd;

  void add(int wd, std::string path) { by_wd.insert_or_assign(wd, std::move(path)); }
  void forget(int wd) { by_wd.erase(wd); }
  std::vector<int> at_or_below(const std::string& folder) const {
    std::vector<int> out;
    for (const auto& [wd, path] : by_wd) {
      if (is_at_or_below(path, folder)) out.push_back(wd);
    }
    return out;
  }
  // A folder renamed within the tree keeps its watches; only the names change.
  void retarget(const std::string& old_folder, const std::string& new_folder) {
    for (int wd : at_or_below(old_folder)) {
      std::string& path = by_wd[wd];
      path = new_folder + path.substr(old_folder.size());
    }
  }
};

struct WatchRequest {
  std::filesystem::path root;
  bool recursive = false;
  std::promise<Result<void>> ack;
};

struct PendingMove {
  std::uint32_t cookie = 0;
  std::string path;
  bool folder = false;
};

struct Shared {
  Shared(std::chrono::milliseconds timeout, std::chrono::milliseconds tick_every, BatchHandler on_batch)
      : debouncer(timeout, [] { return std::chrono::steady_clock::now(); }, tick_every),
        tick(tick_every),
        handler(std::move(on_batch)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The debouncer's lock: its queue and the table of watched folders.
  std::mutex mutex;
  Debouncer debouncer;
  WatchTable table;
  std::string root;
  int root_wd = -1;
  bool root_is_folder = true;
  bool recursive = false;
  bool limit_reported = false;
  bool root_gone_reported = false;

  std::atomic<bool> stop{false};
  UniqueFd inotify_fd;
  UniqueFd wake_fd;
  std::chrono::milliseconds tick;
  BatchHandler handler;

  std::mutex requests_mutex;
  std::deque<WatchRequest> requests;
  bool watch_thread_ended = false;
};

bool wake(Shared& s) {
  std::uint64_t one = 1;
  return ::write(s.wake_fd.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// Adds a watch on a folder found in the tree. The caller holds the lock.
bool add_folder_watch(Shared& s, const std::string& path) {
  int wd = ::inotify_add_watch(s.inotify_fd.get(), path.c_str(), inotify_watch_mask() | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd >= 0) {
    s.table.add(wd, path);
    return true;
  }
  int err = errno;
  if (err == ENOSPC) {
    // Reported once: past the limit every further folder fails the same way.
    if (!s.limit_reported) s.debouncer.add_error({kWatchLimitReached, {path}});
    s.limit_reported = true;
  } else if (err != ENOENT && err != ENOTDIR) {
    s.debouncer.add_error({Error::os(err).message, {path}});
  }
  return false;
}

// Watches every folder below `top`; with `report_content`, also reports each
// entry found as created. The caller holds the lock. Symbolic links are not
// followed, so the walk stays inside the tree and cannot loop.
void watch_tree(Shared& s, const std::string& top, bool report_content, TimePoint seen) {
  std::vector<std::string> folders{top};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      bool is_folder = entry->d_type == DT_DIR;
      // The start walks large trees on the user-interface thread: a file's
      // path is only put together when it is reported.
      if (!is_folder && !report_content && entry->d_type != DT_UNKNOWN) continue;
      std::string child = folder + "/" + name;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (report_content) s.debouncer.add_event({EventKind::created(is_folder), {child}}, seen);
      if (is_folder && add_folder_watch(s, child)) folders.push_back(std::move(child));
    }
    ::closedir(dir);
  }
}

void drop_watches_at_or_below(Shared& s, const std::string& folder) {
  for (int wd : s.table.at_or_below(folder)) {
    ::inotify_rm_watch(s.inotify_fd.get(), wd);
    s.table.forget(wd);
  }
}

// An old-name half whose new-name half never came: the entry left the tree.
void flush_pending_move(Shared& s, std::optional<PendingMove>& pending, TimePoint seen) {
  if (!pending) return;
  s.debouncer.add_event({EventKind::renamed(RenameMode::from), {pending->path}}, seen);
  if (pending->folder) drop_watches_at_or_below(s, pending->path);
  pending.reset();
}

Result<void> register_root(Shared& s, const std::filesystem::path& root, bool recursive) {
  auto failed = [&](const char* description) {
    return make_error("Error in watcher: " + WatchError{description, {root}}.text());
  };
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return failed("No path was found.");
    return failed(Error::os(errno).message.c_str());
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    return make_error("Input watch path is neither a file nor a directory.");
  }
  std::lock_guard guard(s.mutex);
  int wd = ::inotify_add_watch(s.inotify_fd.get(), root.c_str(), inotify_watch_mask());
  if (wd < 0) {
    if (errno == ENOSPC) return failed(kWatchLimitReached);
    if (errno == ENOENT) return failed("No path was found.");
    return failed(Error::os(errno).message.c_str());
  }
  s.root = root.native();
  s.root_wd = wd;
  s.root_is_folder = S_ISDIR(st.st_mode);
  s.recursive = recursive && s.root_is_folder;
  s.root_gone_reported = false;
  s.table.add(wd, s.root);
  return {};
}

void handle_record(Shared& s, const inotify_event& record, const char* name,
                   std::optional<PendingMove>& pending, TimePoint seen) {
  const std::uint32_t mask = record.mask;
  if (mask & IN_Q_OVERFLOW) {
    flush_pending_move(s, pending, seen);
    s.debouncer.add_error({kQueueOverflowed, {s.root}});
    return;
  }
  if (mask & IN_IGNORED) {
    s.table.forget(record.wd);
    return;
  }
  auto folder_it = s.table.by_wd.find(record.wd);
  if (folder_it == s.table.by_wd.end()) return;
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    // A folder below the root is reported by its parent's watch; only the
    // root (deleted, moved, or its file system unmounted) has nobody else to
    // report it.
    if (record.wd == s.root_wd && !s.root_gone_reported) {
      s.root_gone_reported = true;
      flush_pending_move(s, pending, seen);
      s.debouncer.add_error({kRootGone, {s.root}});
      // A moved root would go on reporting changes under names that no
      // longer hold them.
      if (mask & IN_MOVE_SELF) drop_watches_at_or_below(s, s.root);
    }
    return;
  }
  const bool folder = (mask & IN_ISDIR) != 0;
  std::string path;
  if (record.len != 0 && name[0] != '\0') {
    path = folder_it->second + "/" + name;
  } else if (record.wd == s.root_wd && !s.root_is_folder) {
    path = s.root;  // a watched file reports its own changes
  } else {
    // Changes to a watched folder itself are also reported, with its name,
    // by the watch on its parent.
    return;
  }

  const bool completes_pending = (mask & IN_MOVED_TO) && pending && pending->cookie == record.cookie;
  if (pending && !completes_pending) flush_pending_move(s, pending, seen);

  if (mask & IN_MOVED_FROM) {
    pending = PendingMove{record.cookie, std::move(path), folder};
    return;
  }
  if (mask & IN_MOVED_TO) {
    if (completes_pending) {
      if (pending->folder) s.table.retarget(pending->path, path);
      s.debouncer.add_event({EventKind::renamed(RenameMode::both), {pending->path, path}}, seen);
      pending.reset();
    } else {
      s.debouncer.add_event({EventKind::renamed(RenameMode::to), {path}}, seen);
      if (folder && s.recursive && add_folder_watch(s, path)) watch_tree(s, path, true, seen);
    }
    return;
  }
  auto kind = event_kind_for_inotify_mask(mask);
  if (!kind) return;
  s.debouncer.add_event({*kind, {path}}, seen);
  if ((mask & IN_CREATE) && folder && s.recursive && add_folder_watch(s, path)) watch_tree(s, path, true, seen);
}

void answer_requests(Shared& s) {
  std::deque<WatchRequest> requests;
  {
    std::lock_guard guard(s.requests_mutex);
    requests.swap(s.requests);
  }
  for (auto& request : requests) request.ack.set_value(register_root(s, request.root, request.recursive));
}

void watch_thread(std::shared_ptr<Shared> s) {
  ::pthread_setname_np(::pthread_self(), "tavrin-watch");
  std::vector<char> bytes;
  std::optional<PendingMove> pending;

  while (!s->stop.load()) {
    pollfd fds[2] = {{s->inotify_fd.get(), POLLIN, 0}, {s->wake_fd.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, pending ? kRenamePairWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::lock_guard guard(s->mutex);
      s->debouncer.add_error({Error::os(errno).message, {}});
      break;
    }
    if (ready == 0) {
      std::lock_guard guard(s->mutex);
      flush_pending_move(*s, pending, s->debouncer.now());
      continue;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto drained = ::read(s->wake_fd.get(), &count, sizeof count);
      if (s->stop.load()) break;
      answer_requests(*s);
    }
    if (fds[0].revents & POLLIN) {
      std::size_t used = 0;
      while (used < kMaxDrainBytes) {
        if (bytes.size() < used + kReadBufferSize) bytes.resize(used + kReadBufferSize);
        ssize_t length = ::read(s->inotify_fd.get(), bytes.data() + used, kReadBufferSize);
        if (length <= 0) break;  // drained (EAGAIN)
        used += static_cast<std::size_t>(length);
      }
      if (used == 0) continue;
      std::lock_guard guard(s->mutex);
      const TimePoint seen = s->debouncer.now();
      // Each read hands over whole records, so the records lie back to back.
      for (std::size_t offset = 0; offset + sizeof(inotify_event) <= used;) {
        inotify_event record{};
        std::memcpy(&record, bytes.data() + offset, sizeof record);
        handle_record(*s, record, bytes.data() + offset + sizeof record, pending, seen);
        offset += sizeof record + record.len;
      }
      // A burst may have grown the buffer a lot; keep a moderate one, since
      // giving memory back and taking it again costs more than holding it.
      if (bytes.capacity() > kKeptBufferBytes) std::vector<char>().swap(bytes);
    }
  }

  std::deque<WatchRequest> unanswered;
  {
    std::lock_guard guard(s->requests_mutex);
    s->watch_thread_ended = true;
    unanswered.swap(s->requests);
  }
  for (auto& request : unanswered) request.ack.set_value(make_error("Error receiving from command channel"));
  // Closing the instance removes every watch at once.
  std::lock_guard guard(s->mutex);
  s->inotify_fd.reset();
  s->table = {};
}

void debounce_thread(std::shared_ptr<Shared> s) {
  ::pthread_setname_np(::pthread_self(), "tavrin-debounce");
  run_debounce_loop(
      s->mutex, s->debouncer, s->stop, s->tick, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      s->handler);
}

std::atomic<int> g_live_threads{0};

Result<void> start_thread(void (*body)(std::shared_ptr<Shared>), const std::shared_ptr<Shared>& s) {
  g_live_threads.fetch_add(1);
  // The count drops only once the body and its share of the watcher's state
  // (the handler included) are gone. A refused thread fails this watcher
  // alone, not the process.
  auto started = try_spawn_thread([body, shared = s]() mutable {
    body(std::move(shared));
    g_live_threads.fetch_sub(1);
  });
  if (!started) g_live_threads.fetch_sub(1);
  return started;
}

class InotifyWatcher final : public DebouncedWatcher {
 public:
  explicit InotifyWatcher(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}
  ~InotifyWatcher() override {
    s_->stop.store(true);
    wake(*s_);
  }
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  Result<void> watch(const std::filesystem::path& root, bool recursive) override {
    std::future<Result<void>> ack;
    {
      std::lock_guard guard(s_->requests_mutex);
      if (s_->watch_thread_ended) return make_error("Error sending to internal channel");
      WatchRequest request{root, recursive, {}};
      ack = request.ack.get_future();
      s_->requests.push_back(std::move(request));
    }
    if (!wake(*s_)) return make_error("Error sending to internal channel");
    // The watch thread answers every request it takes, and those left when it
    // ends, so this wait always finishes.
    return ack.get();
  }

  void register_tree(const std::filesystem::path& root, bool recursive) override {
    std::lock_guard guard(s_->mutex);
    if (!recursive || !s_->recursive || !s_->inotify_fd.valid() || root.native() != s_->root) return;
    watch_tree(*s_, s_->root, false, s_->debouncer.now());
  }

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace

Result<std::unique_ptr<DebouncedWatcher>> create_debounced_watcher(std::chrono::milliseconds timeout,
                                                                   std::chrono::milliseconds tick,
                                                                   BatchHandler handler) {
  auto shared = std::make_shared<Shared>(timeout, tick, std::move(handler));
  shared->inotify_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!shared->inotify_fd.valid()) return Error::os(errno);
  shared->wake_fd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!shared->wake_fd.valid()) return make_error("Failed to create wakeup semaphore.");

  TAVRIN_TRY_VOID(start_thread(&debounce_thread, shared));
  if (auto started = start_thread(&watch_thread, shared); !started) {
    shared->stop.store(true);
    return std::move(started).error();
  }
  return std::unique_ptr<DebouncedWatcher>(std::make_unique<InotifyWatcher>(std::move(shared)));
}

int live_watch_threads() { return g_live_threads.load(); }

}  // namespace tavrin::fs_watch
