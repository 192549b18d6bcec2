#pragma once
// Whole-file operations for the program's own small files: the diagnostics
// log (append one line), and the window state, menu labels, allowed roots and
// test print clock (read everything back). Their content is replaced through
// the atomic replace of platform/fs/atomic_replace.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace tavrin::own_files {

// Creates the file's parent folder and its missing ancestors.
Result<void> create_parent_dirs(const std::filesystem::path& file);

// Opens for appending (creating the file, and its parent folders, when
// missing; what is not a regular file is refused without waiting on it, as
// the reads do) and writes `line`, which ends in a line feed, with a single write
// at the end of the file. When the file does not end in a line feed (a write
// cut short by a crash, an edit by hand) one is written first, so that the
// new line is never glued to the old one. When the write fails or is cut
// short (a full disk), the file is cut back to its length before the call.
Result<void> append_line(const std::filesystem::path& file, std::string_view line);

// Which file a name leads to (device and inode), how long it is and when it
// last changed (its change time, to the nanosecond). An append, a truncation,
// a replacement by rename or a rewrite in place, even to the very same
// length, gives another stamp: the system gives a change that follows a look
// at the stamp a change time of its own.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// The file's current stamp, through its name.
Result<FileStamp> stamp_of(const std::filesystem::path& file);

// The whole content, as bytes. Only a regular file is read, and the open
// never waits (a named pipe in the file's place would hold it forever):
// anything else fails as an unreadable file does, and so does a file of more
// than `max_bytes`, which is not taken in.
Result<std::string> read_all(const std::filesystem::path& file, std::size_t max_bytes);
// The same, with the file's stamp when the file kept it while it was read
// (none when it changed meanwhile or could not be looked at).
Result<std::string> read_all(const std::filesystem::path& file, std::size_t max_bytes,
                             std::optional<FileStamp>& stamp);

// Appends lines as append_line does, but keeps the file open between calls:
// while the name still leads to the file it holds, at the length its own
// last append left, the next line is written through it at the cost of one
// look-up of the name, without an open, a read of the last byte or a close.
// Anything else (another file under the name, another length) is opened
// afresh. Each `line` ends in a line feed. Not thread-safe.
class LineAppender {
 public:
  struct Stamps {
    FileStamp before;  // the file as found
    // The file as this call left it: grown by the bytes it wrote, and none
    // when someone else changed it meanwhile.
    std::optional<FileStamp> after;
  };
  // The stamps around the write; an error when it failed (and the file was
  // cut back to its length before the call).
  Result<Stamps> append(const std::filesystem::path& file, std::string_view line);
  // Closes the file it holds, if any.
  void reset();

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  FileStamp left_;
};

}  // namespace tavrin::own_files
