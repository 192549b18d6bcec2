/*
 * Splits path text at "/" without touching the file system, either into a root flag and its
 * non-empty components or into a last name and its folder; both results are views into the
 * caller's text.
 */
#include "platform/fs/path_components.h"

namespace tavrin::fs {

PathComponents split_components(std::string_view text) {
  PathComponents c;
  c.absolute = text.starts_with('/');
  std::size_t pos = 0;
  // Using <= reads the part after the last "/" even when it is empty; end then equals size, so pos
  // moves past it and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    // A leading "." of a relative path stays, as the current folder.
    if (!part.empty() && (part != "." || (pos == 0 && !c.absolute))) c.parts.push_back(part);
    pos = end + 1;
  }
  return c;
}

std::optional<FolderAndName> split_folder_and_name(std::string_view text) {
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;
  // For "a/b/", end stops at 3 and slash is 1, which gives name "b" in folder "a".
  const std::size_t slash = text.rfind('/', end - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = text.substr(start, end - start);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (slash == std::string_view::npos) return FolderAndName{".", name};
  // A slash at 0 means the folder is the root, which is kept as "/".
  return FolderAndName{slash == 0 ? text.substr(0, 1) : text.substr(0, slash), name};
}

}  // namespace tavrin::fs
