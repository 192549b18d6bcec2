#pragma once
// Replacing a file so that readers see either the old or the new content:
// write a sibling, flush it, give it a unique temporary name, move it over
// the target. Used for
// the files the user's workspace holds and for the program's own small files
// alike, so that every temporary file has one name and one clean-up.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/fs.h"

namespace tavrin::fs {

inline constexpr std::string_view kNoUniqueTemporaryText =
    "Could not allocate a unique temporary desktop config file";

// A temporary file beside a target, open for writing. The owner completes it
// with `replace_file` or closes and deletes it.
struct TempSiblingFile {
  std::filesystem::path path;
  File file;
};

// "<target name>.<millis>.<attempt>.tmp", in the target's folder.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t millis,
                                        unsigned attempt);

// Whether a folder entry is a temporary file of `target_name` by its name:
// "<target name>.<digits>.<digits>.tmp".
bool is_temporary_name_of(std::string_view entry_name, std::string_view target_name);

// Creates the first free temporary name for attempts 0 to 31, with mode 0600,
// and holds it (see the sweep) for as long as its file stays open.
Result<TempSiblingFile> create_temp_sibling(const std::filesystem::path& target, std::uint64_t millis);

// Moves the temporary file over the target, durably, after giving it the
// target's permission bits (a new target: 0666 less the umask). The temporary
// file is not deleted on failure: the caller owns it.
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Deletes the target's temporary files that no writer holds. Each writer
// holds a lock on its temporary while it writes it, and a killed writer's
// lock goes with it, so what nobody holds is left over, however young. Where
// that cannot be told (no such locks on the file system, a file that cannot
// be opened for reading or is not a regular file) a file goes when its last
// write lies more than 600 s before `now_ns`. Folders and links are kept,
// failures are ignored. With `no_symlinks` the folder is reached without
// following links.
void sweep_stale_temporaries(const std::filesystem::path& target, std::int64_t now_ns, bool no_symlinks = false);

// The whole replace: sweep, temporary sibling, write, flush, close, move.
// On failure the temporary file is removed and the target is untouched. The
// temporary file is 0600 while it is written and gets its final bits through
// its descriptor just before the move: a replaced regular file keeps its
// permission bits; a new one gets 0666 less the umask. Where the file system
// has unnamed files (O_TMPFILE) the temporary is one until it is complete
// and flushed, and only then gets its temporary name.
// With `no_symlinks` (for a target already resolved and checked) the folder is
// opened without following links and all work is done relative to it, so a
// folder swapped for a link after the check cannot redirect the write.
Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                   bool no_symlinks = false);
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                   bool no_symlinks = false);

// The same replace without the flushes (of the temporary file and of the
// folder): readers still see the old content or the new one, and a write
// that fails leaves the old file; only a power loss soon after may lose the
// new content. For the program's own files that may be lost, such as the
// diagnostics log, which is rewritten often enough that a flush each time
// costs more than the file is worth.
Result<void> write_file_atomically_unflushed(const std::filesystem::path& target, std::string_view text);

}  // namespace tavrin::fs
