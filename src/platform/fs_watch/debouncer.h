#pragma once
// The debouncer's queue, kept apart from threads and the system so that its
// rules can be checked against a clock that tests move by hand.
//
// Rules:
// - a change is due once `timeout` has passed since it was seen; later changes
//   do not hold it back further;
// - when a change falls due, the changes of the same path seen at most
//   `gather` after it go with it, creations and writes alike (not renames or
//   removals): the notifications of one write can be split between two reads
//   from the kernel and so be stamped a little apart, and a look falling
//   between their due moments would otherwise hand the one write on twice;
// - of the due changes of one path, the latest of each kind is handed on;
//   changes come out in the order they were seen;
// - a removal of a path replaces its pending changes and discards those of the
//   paths below it; when the path's creation is still pending, the creation
//   and what followed it are dropped and the removal with them, so that a file
//   that came and went between two looks is never reported;
// - a paired rename is queued under its new path; when a removal discards it,
//   the old path is treated as removed too, since the rename took that name
//   away and nobody else will report it.
//
// Not thread-safe: the watcher guards it with its own lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs_watch/fs_watch.h"

namespace tavrin::fs_watch {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

class Debouncer {
 public:
  Debouncer(std::chrono::milliseconds timeout, Clock clock,
            std::chrono::milliseconds gather = std::chrono::milliseconds(0));

  // A change seen now, or at an earlier moment: the watch thread stamps all
  // the changes of one read from the kernel with the time of that read, so
  // that the notifications of one write fall due together.
  void add_event(Event event) { add_event(std::move(event), clock_()); }
  void add_event(Event event, TimePoint seen);
  void add_error(WatchError error);
  TimePoint now() const { return clock_(); }

  // The changes that are due now, in the order they were seen.
  std::vector<Event> take_due();
  // Every error collected so far.
  std::vector<WatchError> take_errors();

  std::size_t pending_count() const { return queue_.size(); }

 private:
  struct Pending {
    Event event;
    TimePoint seen;
  };

  void push(Event event, TimePoint seen);

  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds gather_;
  Clock clock_;
  std::uint64_t next_seq_ = 0;
  std::map<std::uint64_t, Pending> queue_;                  // by order seen
  std::map<std::string, std::vector<std::uint64_t>> paths_;  // queue key -> its changes, oldest first
  std::vector<WatchError> errors_;
};

// The debounce thread's loop: end when stopped; sleep a tick; take the due
// changes and the errors; hand on the changes when there are any, then the
// errors when there are any; end when stopped; again. `sleep` is the only
// source of waiting so that tests can run the loop against a fake clock.
void run_debounce_loop(std::mutex& lock, Debouncer& debouncer, const std::atomic<bool>& stop,
                       std::chrono::milliseconds tick,
                       const std::function<void(std::chrono::milliseconds)>& sleep,
                       const BatchHandler& handler);

}  // namespace tavrin::fs_watch
