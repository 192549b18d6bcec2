#pragma once
// The file commands of folder workspaces. Each one authorises its path
// against the allowed folder roots before it touches the file system, and
// works on the resolved form it checked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/files/allowed_roots.h"
#include "services/commands/dispatcher.h"

namespace tavrin::services {

inline constexpr std::string_view kDanglingLinkText =
    "Desktop file path is a symbolic link whose target does not exist.";
inline constexpr std::string_view kNotFileOrDirText = "Desktop path is not a regular file or directory.";
inline constexpr std::string_view kNotAccessibleDirText = "Path is not an accessible directory.";
inline constexpr std::string_view kPathMissingText = "Desktop path does not exist.";

// Bodies of the commands that hold the `roots` lock throughout.
Answer path_kind(AllowedFolderRootsState& state, const std::string& path);
Answer ensure_dir(AllowedFolderRootsState& state, const std::string& path);
// The size of the file that read_file_bytes would read now.
Result<std::size_t> file_size_to_read(AllowedFolderRootsState& state, const std::string& path);
// The file's bytes, read once into a buffer of their size.
Result<ByteBuffer> read_file_bytes(AllowedFolderRootsState& state, const std::string& path);
Answer read_dir_entries(AllowedFolderRootsState& state, const std::string& path);
Answer write_file_bytes(AllowedFolderRootsState& state, const std::string& path,
                        std::span<const std::uint8_t> bytes);
Answer remove_path(AllowedFolderRootsState& state, const std::string& path, std::optional<bool> recursive);
Answer probe_directory_access(AllowedFolderRootsState& state, const std::string& path);
// Holds the lock for the check only.
Answer folder_physical_identity(AllowedFolderRootsState& state, const std::string& path);

// "linux:" + st_dev (at least 8 hex digits) + ":" + st_ino (16 hex digits).
std::string physical_identity_text(std::uint64_t device, std::uint64_t inode);

// What the file manager is asked to show, for a path that passed the check:
// the resolved target and whether it is a file; "Desktop path does not exist."
// when there is nothing.
struct FileManagerTarget {
  std::filesystem::path target;
  bool is_file = false;
};
Result<FileManagerTarget> file_manager_target(const std::filesystem::path& checked_form);
// Shows it, and calls `done` with the outcome (the error text on failure): at
// once when the file manager answers over D-Bus, which may block for a while,
// else once the fallback program has ended, from the thread that reaps it.
void show_in_file_manager(const FileManagerTarget& target, std::function<void(Result<void>)> done);

}  // namespace tavrin::services
