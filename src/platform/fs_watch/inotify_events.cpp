/*
 * Turns inotify record masks into watcher event kinds and supplies the mask every watch is
 * registered with. Bits are tested in a fixed order, so a record carrying several bits gets the
 * first kind that matches; for example, IN_CREATE|IN_ISDIR reads as a created folder.
 */
#include "platform/fs_watch/inotify_events.h"

#include <sys/inotify.h>

namespace tavrin::fs_watch {

std::optional<EventKind> event_kind_for_inotify_mask(std::uint32_t mask) {
  const bool folder = (mask & IN_ISDIR) != 0;
  // Records about the watch itself produce no event; the watch thread handles these bits on its
  // own.
  if (mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) return std::nullopt;
  if (mask & IN_CREATE) return EventKind::created(folder);
  if (mask & IN_DELETE) return EventKind::removed(folder);
  if (mask & IN_MOVED_FROM) return EventKind::renamed(RenameMode::from);
  if (mask & IN_MOVED_TO) return EventKind::renamed(RenameMode::to);
  if (mask & IN_MODIFY) return EventKind::modified(ModifyKind::data);
  if (mask & IN_ATTRIB) return EventKind::modified(ModifyKind::metadata);
  // A close after writing counts as an access in write mode, not as a modification.
  if (mask & IN_CLOSE_WRITE) return EventKind::accessed(AccessKind::close, AccessMode::write);
  if (mask & IN_CLOSE_NOWRITE) return EventKind::accessed(AccessKind::close, AccessMode::read);
  if (mask & IN_OPEN) return EventKind::accessed(AccessKind::open);
  if (mask & IN_ACCESS) return EventKind::accessed(AccessKind::read);
  return std::nullopt;
}

std::uint32_t inotify_watch_mask() {
  return IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
         IN_DELETE_SELF | IN_MOVE_SELF;
}

}  // namespace tavrin::fs_watch
