#pragma once
// Whole-file operations for small append-only text files such as the
// diagnostics log: append one chunk, read everything back, and replace the
// content atomically so that a crash or a full disk mid-way keeps the old file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace tavrin::log_file {

// Creates the file's parent folder and its missing ancestors.
Result<void> create_parent_dirs(const std::filesystem::path& file);

// Opens for appending (creating the file, and its parent folders, when
// missing) and writes `line`, which ends in a line feed, with a single write
// at the end of the file. When the file does not end in a line feed (a write
// cut short by a crash, an edit by hand) one is written first, so that the
// new line is never glued to the old one. When the write fails or is cut
// short (a full disk), the file is cut back to its length before the call.
Result<void> append_line(const std::filesystem::path& file, std::string_view line);

// The whole content, as bytes.
Result<std::string> read_all(const std::filesystem::path& file);

// Writes `data` to a new sibling "<name>.<ms>.<attempt>.tmp", flushes it to
// disk, renames it over `file` and flushes the folder. On any failure the
// temporary file is removed and `file` is left as it was. The replaced file's
// permission bits carry over. Temporaries that earlier calls left behind
// (a kill mid-way) are swept first.
Result<void> replace_atomically(const std::filesystem::path& file, std::string_view data);

// Whether `entry_name` is "<target_name>.<digits>.<digits>.tmp", the name of
// a temporary file of an atomic replace of `target_name`.
bool is_temporary_name_of(std::string_view entry_name, std::string_view target_name);

// Deletes the regular files "<name>.<digits>.<digits>.tmp" beside `file`
// whose last change lies more than ten minutes before `now_ms`; younger ones
// may belong to a replace still under way in another process. Failures are
// ignored.
void sweep_stale_temporaries(const std::filesystem::path& file, std::uint64_t now_ms);

}  // namespace tavrin::log_file
