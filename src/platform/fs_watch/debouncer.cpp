#include "platform/fs_watch/debouncer.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

namespace tavrin::fs_watch {
namespace {

// A change is queued under the last path it names: the only one as a rule,
// the new name of a paired rename.
const std::string& queue_key(const Event& event) {
  static const std::string none;
  return event.paths.empty() ? none : event.paths.back().native();
}

bool is_paired_rename(const Event& event) {
  return event.kind.kind == Kind::modify && event.kind.modify == ModifyKind::name &&
         event.kind.rename == RenameMode::both && event.paths.size() == 2;
}

// What may go ahead with a due change of its path: not a change of name or a
// removal, which have rules of their own.
bool may_go_early(const Event& event) {
  return event.kind.kind != Kind::remove &&
         !(event.kind.kind == Kind::modify && event.kind.modify == ModifyKind::name);
}

bool is_at_or_below(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

}  // namespace

Debouncer::Debouncer(std::chrono::milliseconds timeout, Clock clock, std::chrono::milliseconds gather)
    : timeout_(timeout), gather_(gather), clock_(std::move(clock)) {}

void Debouncer::push(Event event, TimePoint seen) {
  std::uint64_t seq = next_seq_++;
  paths_[queue_key(event)].push_back(seq);
  queue_.emplace(seq, Pending{std::move(event), seen});
}

void Debouncer::add_event(Event event, TimePoint now) {
  if (event.kind.kind == Kind::remove && !event.paths.empty()) {
    std::string key = queue_key(event);
    // The removal may uncover renames whose old names are gone as well; those
    // are handled one after another rather than by recursion.
    std::deque<std::pair<std::string, Event>> removals;
    removals.emplace_back(std::move(key), std::move(event));
    // Queued afterwards in reverse order of discovery: an old name was given
    // up before the name that replaced it went away.
    std::vector<Event> to_queue;
    while (!removals.empty()) {
      std::string path = std::move(removals.front().first);
      Event removal = std::move(removals.front().second);
      removals.pop_front();
      std::vector<std::filesystem::path> displaced;
      auto discard = [&](std::uint64_t seq) {
        auto it = queue_.find(seq);
        if (it == queue_.end()) return;
        const Event& gone = it->second.event;
        if (is_paired_rename(gone) && !is_at_or_below(gone.paths.front().native(), path)) {
          displaced.push_back(gone.paths.front());
        }
        queue_.erase(it);
      };

      bool creation_pending = false;
      if (auto it = paths_.find(path); it != paths_.end()) {
        auto& seqs = it->second;
        std::size_t keep = 0;
        for (std::size_t i = seqs.size(); i-- > 0;) {
          if (queue_.at(seqs[i]).event.kind.kind == Kind::create) {
            keep = i;
            creation_pending = true;
            break;
          }
        }
        for (std::size_t i = keep; i < seqs.size(); ++i) discard(seqs[i]);
        seqs.resize(keep);
        if (seqs.empty()) paths_.erase(it);
      }
      std::string prefix = path.ends_with('/') ? path : path + "/";
      for (auto it = paths_.lower_bound(prefix); it != paths_.end() && it->first.starts_with(prefix);) {
        for (std::uint64_t seq : it->second) discard(seq);
        it = paths_.erase(it);
      }

      for (auto& old_path : displaced) {
        std::string old_key = old_path.native();
        removals.emplace_back(std::move(old_key), Event{EventKind::removed(false), {std::move(old_path)}});
      }
      if (!creation_pending) to_queue.push_back(std::move(removal));
    }
    for (auto it = to_queue.rbegin(); it != to_queue.rend(); ++it) push(std::move(*it), now);
    return;
  }
  push(std::move(event), now);
}

void Debouncer::add_error(WatchError error) { errors_.push_back(std::move(error)); }

std::vector<Event> Debouncer::take_due() {
  TimePoint now = clock_();
  std::vector<Event> due;
  // The latest due moment of each path that has a change due.
  std::unordered_map<std::string, TimePoint> due_paths;
  // Changes are queued in the order seen and all wait equally long, so the due
  // ones are always at the front of the queue and of each path's list.
  while (!queue_.empty() && queue_.begin()->second.seen + timeout_ <= now) {
    Event event = std::move(queue_.begin()->second.event);
    const TimePoint seen = queue_.begin()->second.seen;
    queue_.erase(queue_.begin());
    auto it = paths_.find(queue_key(event));
    if (it != paths_.end()) {
      it->second.erase(it->second.begin());
      if (it->second.empty()) paths_.erase(it);
    }
    if (gather_.count() > 0) due_paths.insert_or_assign(queue_key(event), seen);
    due.push_back(std::move(event));
  }
  // The rest of a write whose first notifications fell due goes with them,
  // in the order seen.
  std::vector<std::uint64_t> early;
  for (const auto& [key, seen] : due_paths) {
    auto it = paths_.find(key);
    if (it == paths_.end()) continue;
    auto& seqs = it->second;
    std::size_t taken = 0;
    while (taken < seqs.size()) {
      const Pending& pending = queue_.at(seqs[taken]);
      if (pending.seen > seen + gather_ || !may_go_early(pending.event)) break;
      early.push_back(seqs[taken]);
      ++taken;
    }
    seqs.erase(seqs.begin(), seqs.begin() + static_cast<std::ptrdiff_t>(taken));
    if (seqs.empty()) paths_.erase(it);
  }
  std::sort(early.begin(), early.end());
  for (std::uint64_t seq : early) {
    auto it = queue_.find(seq);
    due.push_back(std::move(it->second.event));
    queue_.erase(it);
  }

  // Keep the latest change of each kind per path.
  std::unordered_map<std::string, std::vector<EventKind>> kept_kinds;
  std::vector<bool> keep(due.size(), false);
  for (std::size_t i = due.size(); i-- > 0;) {
    auto& kinds = kept_kinds[queue_key(due[i])];
    if (std::find(kinds.begin(), kinds.end(), due[i].kind) != kinds.end()) continue;
    kinds.push_back(due[i].kind);
    keep[i] = true;
  }
  std::vector<Event> out;
  out.reserve(due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (keep[i]) out.push_back(std::move(due[i]));
  }
  return out;
}

std::vector<WatchError> Debouncer::take_errors() { return std::exchange(errors_, {}); }

void run_debounce_loop(std::mutex& lock, Debouncer& debouncer, const std::atomic<bool>& stop,
                       std::chrono::milliseconds tick,
                       const std::function<void(std::chrono::milliseconds)>& sleep,
                       const BatchHandler& handler) {
  for (;;) {
    if (stop.load()) return;
    sleep(tick);
    std::vector<Event> events;
    std::vector<WatchError> errors;
    {
      std::lock_guard guard(lock);
      events = debouncer.take_due();
      errors = debouncer.take_errors();
    }
    // The handler runs without the lock so that the watch thread keeps
    // queueing changes while a large batch is being handled.
    if (!events.empty()) handler(EventBatch(std::move(events)));
    if (!errors.empty()) handler(EventBatch(std::move(errors)));
    if (stop.load()) return;
  }
}

}  // namespace tavrin::fs_watch
