/*
 * Decides whether a path lies inside the folder roots the user granted, and keeps that list and
 * its saved copy current. Each check first resolves the path, then compares it component by
 * component with every root resolved the same way, so "/a/bc" never passes for the root "/a". A
 * path that cannot be resolved is refused outright. The lock helpers turn a failed mutex lock into
 * an error. Callers hold roots_mutex while checking or registering. Registering adds a folder
 * outside the roots only when not migrated and not sensitive, then saves the list.
 */
#include "services/files/allowed_roots.h"

#include <system_error>

#include "platform/core/system.h"
#include "platform/core/utf8.h"
#include "platform/fs/atomic_replace.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_components.h"

namespace tavrin::services {
namespace {

using std::filesystem::path;

// Paths are compared component by component, as the system splits them.
using Components = fs::PathComponents;
using fs::split_components;

// Rebuilds the first `count` components: for absolute {"a","b","c"}, a count of 2 gives "/a/b",
// and a count of 0 gives "/", or "" for a relative path.
std::string join(const Components& c, std::size_t count) {
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out.append(c.parts[i]);
  }
  return out;
}

// True when root's components are a prefix of p's and both are absolute or both relative:
// "/home/u/docs" is under "/home/u", while "/home/user" is not.
bool starts_with_components(const path& p, const path& root) {
  const Components a = split_components(p.native());
  const Components b = split_components(root.native());
  if (a.absolute != b.absolute || b.parts.size() > a.parts.size()) return false;
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    if (a.parts[i] != b.parts[i]) return false;
  }
  return true;
}

bool same_components(const path& a, const path& b) {
  return starts_with_components(a, b) && starts_with_components(b, a);
}

// Whether the path has a parent in the comparison's sense: "/" and "" have none.
bool has_parent(const path& p) { return !split_components(p.native()).parts.empty(); }

// "." or ".." would change meaning once re-appended under a resolved folder, so only a plain name
// counts.
std::optional<std::string_view> last_normal_component(const Components& c) {
  if (c.parts.empty()) return std::nullopt;
  const std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::optional<path> resolved_or_fallback(const path& p) {
  // The system cannot take a name with a NUL byte; a text holding one is
  // never a path inside a root.
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  if (auto canonical = fs::real_path(p)) return std::move(canonical).value();
  const std::string text = p.native();
  const Components c = split_components(text);
  // Walk upward one component at a time until an ancestor resolves.
  for (std::size_t count = c.parts.size(); count > 0; --count) {
    Components current = c;
    current.parts.resize(count);
    // "/root/missing/../../etc" fails to resolve, and then so does its parent. At count 4 the last
    // part is "..", so the path is refused instead of re-appended.
    if (!last_normal_component(current)) return std::nullopt;
    const std::string parent = join(c, count - 1);
    // Only a relative single name reaches this: its parent joins to "".
    if (parent.empty()) return std::nullopt;
    if (auto canonical = fs::real_path(parent)) {
      // What is put back must lead nowhere from its first component on.
      // Where that one leads somewhere, only the text itself kept the whole
      // from resolving (more links than the system follows in one path), and
      // the rest may hold a link out of the root.
      if (fs::file_info(*canonical / std::string(c.parts[count - 1]), true)) return std::nullopt;
      // The missing tail goes back onto the resolved ancestor. "/r/new/a.txt" with only "/r"
      // existing becomes realpath("/r") + "/new/a.txt". The slash is skipped when the ancestor is
      // "/".
      std::string out = canonical->native();
      for (std::size_t i = count - 1; i < c.parts.size(); ++i) {
        if (out.empty() || out.back() != '/') out += '/';
        out.append(c.parts[i]);
      }
      return path(std::move(out));
    }
  }
  return std::nullopt;
}

path canonicalize_or_fallback(const path& p) { return resolved_or_fallback(p).value_or(p); }

bool is_resolved_path_inside(const path& resolved, const std::vector<path>& roots) {
  for (const auto& root : roots) {
    // Each root is resolved again on every call; a root that cannot be resolved matches nothing.
    const auto resolved_root = resolved_or_fallback(root);
    if (resolved_root && starts_with_components(resolved, *resolved_root)) return true;
  }
  return false;
}

bool is_inside_allowed_root(const path& p, const std::vector<path>& roots) {
  // No roots: refused without touching the file system.
  if (roots.empty()) return false;
  const auto resolved = resolved_or_fallback(p);
  return resolved && is_resolved_path_inside(*resolved, roots);
}

// Answers the resolved form, not p, so the caller works on exactly what was checked. An
// unresolvable path and an outside path get the same text.
Result<path> authorize_path_form(const path& p, const std::vector<path>& roots) {
  auto resolved = resolved_or_fallback(p);
  if (!resolved) return make_error(std::string(kOutsideRootsText));
  for (const auto& root : roots) {
    const auto resolved_root = resolved_or_fallback(root);
    if (resolved_root && starts_with_components(*resolved, *resolved_root)) return std::move(*resolved);
  }
  return make_error(std::string(kOutsideRootsText));
}

Result<void> authorize_path(const path& p, const std::vector<path>& roots) {
  TAVRIN_TRY(authorize_path_form(p, roots));
  return {};
}

// The lock is returned so the caller keeps roots_mutex for its whole operation; a system_error
// from locking becomes an error result.
Result<std::unique_lock<std::mutex>> lock_roots(AllowedFolderRootsState& state) {
  try {
    return std::unique_lock<std::mutex>(state.roots_mutex);
  } catch (const std::system_error&) {
    return make_error(std::string(kRootsLockFailedText));
  }
}

Result<bool> read_migrated(AllowedFolderRootsState& state) {
  try {
    std::lock_guard lock(state.migrated_mutex);
    return state.migrated;
  } catch (const std::system_error&) {
    return make_error(std::string(kRootsLockFailedText));
  }
}

std::optional<path> copy_roots_file(AllowedFolderRootsState& state) {
  try {
    std::lock_guard lock(state.roots_file_mutex);
    return state.roots_file;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

Result<void> authorize_or_register_folder(std::vector<path>& roots, bool migrated,
                                          const std::optional<path>& roots_file, const path& folder) {
  if (!is_inside_allowed_root(folder, roots)) {
    const path checked = canonicalize_or_fallback(folder);
    const Components c = split_components(checked.native());
    const auto name = last_normal_component(c);
    // With HOME at "/home/u", the "/" root, any folder named ".ssh", "/home/u" itself and anything
    // under "/home/u/.ssh" are sensitive; "/home/u/docs" is not. The HOME test runs only when the
    // first test did not already match.
    bool sensitive = !has_parent(checked) || (name && *name == ".ssh");
    if (auto home = sys::env("HOME"); home && !sensitive) {
      const path home_path = canonicalize_or_fallback(path(*home));
      sensitive = same_components(checked, home_path) || starts_with_components(checked, home_path / ".ssh");
    }
    if (sensitive) return make_error(std::string(kTooBroadText));
  } else {
    return {};
  }
  // Once migrated, a folder outside the roots is refused even when not sensitive: only picked
  // folders become roots.
  if (migrated) return make_error(std::string(kNotFromPickerText));
  bool known = false;
  for (const auto& root : roots) known = known || root == folder;
  if (!known) roots.push_back(folder);
  // Saved with migrated false; a failed save still answers success.
  if (roots_file) persist_allowed_roots(*roots_file, roots, false);
  return {};
}

Result<path> validate_selected_folder(const std::string& path_text) {
  // The text must resolve and name a directory; the canonical form is answered.
  auto canonical = fs::real_path(path(path_text));
  if (!canonical) return make_error(std::string(kSelectedFolderMissingText));
  auto info = fs::file_info(*canonical, true);
  if (!info || info->kind != fs::FileKind::directory) return make_error(std::string(kSelectedNotFolderText));
  return std::move(canonical).value();
}

void persist_allowed_roots(const path& roots_file, const std::vector<path>& roots, bool migrated) {
  PersistedAllowedRoots record;
  record.migrated = migrated;
  // Each root is converted with utf8::lossy for the record.
  for (const auto& root : roots) record.roots.push_back(utf8::lossy(root.native()));
  (void)write_persisted_allowed_roots(roots_file, record);
}

Result<void> write_persisted_allowed_roots(const path& roots_file, const PersistedAllowedRoots& record) {
  // The parent folder is created first so that the atomic replacement has a place to write.
  if (roots_file.has_parent_path()) TAVRIN_TRY_VOID(fs::create_directories(roots_file.parent_path()));
  const std::string text = format_persisted_allowed_roots(record);
  return fs::write_file_atomically(roots_file, text);
}

}  // namespace tavrin::services
