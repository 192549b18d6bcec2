#pragma once
// How the kernel's inotify notifications read as watcher events.

#include <cstdint>
#include <optional>

#include "platform/fs_watch/fs_watch.h"

namespace tavrin::fs_watch {

// The event kind of one inotify record's mask, or none for the records that
// describe the watch itself (overflow, a watch that went away, the watched
// folder moving or disappearing). The two rename halves map to the unpaired
// halves; pairing them is the watch thread's job.
std::optional<EventKind> event_kind_for_inotify_mask(std::uint32_t mask);

// The notifications each watch asks for: creations, writes, attribute and
// permission changes, closes after writing, removals, both rename halves, and
// the watched folder itself going away. Plain reads, opens and closes after
// reading are not requested: they would only be dropped later and would fill
// the kernel's queue whenever the client reads its own files.
std::uint32_t inotify_watch_mask();

}  // namespace tavrin::fs_watch
