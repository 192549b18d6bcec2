#pragma once
// The file-system watcher with its debouncer: a recursive watch of one folder
// whose raw changes are held back for a while and handed on in batches from a
// debounce thread of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::fs_watch {

// What happened to a path. The top kind says what sort of change it was; the
// refinements below only mean something for the top kind they belong to.
enum class Kind : std::uint8_t { any, access, create, modify, remove, other };
enum class ModifyKind : std::uint8_t { any, data, metadata, name, other };
// For a change of name: which half of the rename, or both halves paired.
enum class RenameMode : std::uint8_t { any, to, from, both, other };
enum class AccessKind : std::uint8_t { any, read, open, close, other };
// For an access: the mode the file was opened in.
enum class AccessMode : std::uint8_t { any, execute, read, write, other };

struct EventKind {
  Kind kind = Kind::any;
  ModifyKind modify = ModifyKind::any;
  RenameMode rename = RenameMode::any;
  AccessKind access = AccessKind::any;
  AccessMode mode = AccessMode::any;
  bool folder = false;  // the create or remove of a folder

  bool operator==(const EventKind&) const = default;

  static EventKind created(bool is_folder) { return {Kind::create, {}, {}, {}, {}, is_folder}; }
  static EventKind removed(bool is_folder) { return {Kind::remove, {}, {}, {}, {}, is_folder}; }
  static EventKind modified(ModifyKind what) { return {Kind::modify, what, {}, {}, {}, false}; }
  static EventKind renamed(RenameMode half) { return {Kind::modify, ModifyKind::name, half, {}, {}, false}; }
  static EventKind accessed(AccessKind what, AccessMode how = AccessMode::any) {
    return {Kind::access, {}, {}, what, how, false};
  }
};

// One change: its kind and the absolute paths it names, each below the watched
// root as registered. One path as a rule; a paired rename names the old path
// first and the new path second.
struct Event {
  EventKind kind;
  std::vector<std::filesystem::path> paths;
};

// A failure the watcher reports, with the paths it concerns.
struct WatchError {
  std::string description;
  std::vector<std::filesystem::path> paths;

  // The description, followed, when paths are named, by " about " and the
  // paths as a bracketed list of quoted texts.
  std::string text() const;
};

// What the debounce thread hands on: the due changes of one tick, or the
// errors collected up to it.
using EventBatch = std::variant<std::vector<Event>, std::vector<WatchError>>;
using BatchHandler = std::function<void(const EventBatch&)>;

// A running watcher. Destroying it stops the watch without waiting: the watch
// thread is told to stop and woken, and the debounce thread ends the next time
// it looks at its stop flag, after at most one more pass over its queue.
class DebouncedWatcher {
 public:
  virtual ~DebouncedWatcher() = default;

  // Registers the folder (or file) with the watch thread and waits for its
  // acknowledgement. With `recursive`, folders that appear below it later are
  // watched too.
  virtual Result<void> watch(const std::filesystem::path& root, bool recursive) = 0;

  // Walks the tree below a watched root on the calling thread, under the
  // debouncer's lock, and records every folder in it so that changes anywhere
  // in the tree are seen and renamed folders keep their names straight.
  // Folders that cannot be watched are reported later as errors.
  virtual void register_tree(const std::filesystem::path& root, bool recursive) = 0;
};

// Starts the watch thread and the debounce thread. A change is due `timeout`
// after it was seen; the debounce thread looks for due changes every `tick`.
Result<std::unique_ptr<DebouncedWatcher>> create_debounced_watcher(std::chrono::milliseconds timeout,
                                                                   std::chrono::milliseconds tick,
                                                                   BatchHandler handler);

// The watch and debounce threads still running in this process. A dropped
// watcher's threads end on their own shortly after; tests wait for zero
// before they look for changes that must not be reported.
int live_watch_threads();

}  // namespace tavrin::fs_watch
