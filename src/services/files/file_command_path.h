#pragma once
// The path of a file command, checked against the allowed folder roots, with
// the meaning the system gives a trailing separator: the path names a
// folder, so a link before the separator is followed, and anything that is
// not a folder there is refused the way the system refuses it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "services/files/allowed_roots.h"

namespace tavrin::services {

struct CommandPath {
  // The resolved form that passed the check; the work is done on it.
  std::filesystem::path form;
  // The path as given, without its trailing separators (and "." after them).
  std::filesystem::path trimmed;
  // The path ended with a separator, or with a separator and ".".
  bool names_folder = false;
  // For a path that names a folder but does not lead to one: the system's
  // error ("Not a directory" when something else stands there, else the
  // error of the lookup), and whether something else stands there.
  std::optional<Error> not_a_folder;
  bool other_thing_there = false;
};

// The caller holds `roots_mutex`.
Result<CommandPath> authorize_command_path(const std::string& text, const std::vector<std::filesystem::path>& roots);
// Takes `roots_mutex` for the check only.
Result<CommandPath> lock_and_authorize_command_path(AllowedFolderRootsState& state, const std::string& text);

}  // namespace tavrin::services
