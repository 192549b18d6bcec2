#pragma once
// Paths taken apart as text, the way the system reads them: "/" separates
// components, repeated separators count as one, and "." names the folder it
// stands in. Only the bytes are looked at; nothing is resolved.

#include <optional>
#include <string_view>
#include <vector>

namespace tavrin::fs {

// Whether the path starts at the root, and its components with empty ones and
// every "." but a relative path's first dropped. The views point into `text`.
struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> parts;
};
PathComponents split_components(std::string_view text);

// The last component and the folder it lies in, trailing separators aside:
// "a/b/" is "b" in "a", "b" is "b" in ".", "/b" is "b" in "/". None for a
// path that names no entry of a folder ("", "/", ".", "..", "a/..").
struct FolderAndName {
  std::string_view folder;
  std::string_view name;
};
std::optional<FolderAndName> split_folder_and_name(std::string_view text);

}  // namespace tavrin::fs
