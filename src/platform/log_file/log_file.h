#pragma once
// Whole-file operations for small append-only text files such as the
// diagnostics log: append one line, read everything back. Their content is
// replaced through the atomic replace of platform/fs/atomic_replace.h.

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

}  // namespace tavrin::log_file
