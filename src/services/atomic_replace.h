#pragma once
// Replacing a file so that readers see either the old or the new content:
// write a uniquely named sibling, flush it, move it over the target.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/fs.h"
#include "platform/log_file/log_file.h"

namespace tavrin::services {

inline constexpr std::string_view kNoUniqueTemporaryText =
    "Could not allocate a unique temporary desktop config file";

// A temporary file beside a target, open for writing. The owner completes it
// with `replace_file` or closes and deletes it.
struct TempSiblingFile {
  std::filesystem::path path;
  fs::File file;
};

// "<target name>.<millis>.<attempt>.tmp", in the target's folder.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target, std::uint64_t millis,
                                        unsigned attempt);

// Creates the first free temporary name for attempts 0 to 31.
Result<TempSiblingFile> create_temp_sibling(const std::filesystem::path& target, std::uint64_t millis);

// Moves the temporary file over the target, durably. The temporary file is
// not deleted on failure: the caller owns it.
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Whether a folder entry is a temporary file of `target_name` by its name:
// "<target name>.<digits>.<digits>.tmp".
using log_file::is_temporary_name_of;

// Deletes the target's temporary files whose last write lies more than 600 s
// before `now_ns`; folders and links are kept, failures are ignored.
// With `no_symlinks` the folder is reached without following links.
void sweep_stale_temporaries(const std::filesystem::path& target, std::int64_t now_ns, bool no_symlinks = false);

// The whole replace: sweep, temporary sibling, write, flush, close, move.
// On failure the temporary file is removed and the target is untouched.
// With `no_symlinks` (for a target already resolved and checked) the folder is
// opened without following links and all work is done relative to it, so a
// folder swapped for a link after the check cannot redirect the write.
Result<void> write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                   bool no_symlinks = false);

}  // namespace tavrin::services
