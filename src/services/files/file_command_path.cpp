#include "services/files/file_command_path.h"

#include <cerrno>

#include "platform/fs/fs.h"

namespace tavrin::services {

Result<CommandPath> authorize_command_path(const std::string& text, const std::vector<std::filesystem::path>& roots) {
  // "dir/" and "dir/." both name the folder "dir".
  std::size_t end = text.size();
  for (;;) {
    if (end > 1 && text[end - 1] == '/') {
      --end;
    } else if (end > 2 && text[end - 1] == '.' && text[end - 2] == '/') {
      end -= 2;
    } else {
      break;
    }
  }
  CommandPath out;
  out.trimmed = text.substr(0, end);
  out.names_folder = end < text.size();
  // Checking the path without the separator resolves a link standing there
  // to its target, so the target is what has to lie inside the roots.
  out.form = TAVRIN_TRY(authorize_path_form(out.trimmed, roots));
  if (!out.names_folder) return out;
  auto info = fs::file_info_no_symlinks(out.form);
  if (!info) {
    out.not_a_folder = std::move(info).error();
  } else if (info->kind != fs::FileKind::directory) {
    out.not_a_folder = Error::os(ENOTDIR);
    out.other_thing_there = true;
  }
  return out;
}

Result<CommandPath> lock_and_authorize_command_path(AllowedFolderRootsState& state, const std::string& text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  return authorize_command_path(text, state.roots);
}

}  // namespace tavrin::services
