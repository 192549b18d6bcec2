#include "services/files/file_commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "platform/core/thread_pool.h"
#include "platform/core/utf8.h"
#include "platform/file_manager/file_manager.h"
#include "platform/fs/atomic_replace.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_components.h"
#include "services/commands/commands.h"
#include "diagnostics/native_log.h"
#include "services/files/file_command_path.h"

namespace tavrin::services {
namespace {

using fs::write_file_atomically;
using std::filesystem::path;

Answer text_answer(std::string_view text) { return make_error(std::string(text)); }

std::uint64_t now_ms() { return diagnostics::unix_time_ms(); }

// The place of the entry a path names: its folder resolved, its own name kept.
// Removal works here, so that a link is removed where it lies, and that place
// has to be inside a root as well.
std::optional<path> entry_location(const path& p) {
  const auto split = fs::split_folder_and_name(p.native());
  if (!split) return std::nullopt;
  auto resolved_parent = resolved_or_fallback(path(split->folder));
  if (!resolved_parent) return std::nullopt;
  return *resolved_parent / split->name;
}

// A file cannot be written where the path names a folder. The system's
// rename answers "Not a directory" for every such target; a folder that is
// there answers "Is a directory", as it does without the separator.
Error folder_write_error(const CommandPath& checked) {
  if (!checked.not_a_folder) return Error::os(EISDIR);
  return Error::os(ENOTDIR);
}

}  // namespace

Answer path_kind(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  auto info = fs::file_info_no_symlinks(checked.form);
  std::string_view kind = "missing";
  if (info && info->kind == fs::FileKind::directory) kind = "directory";
  if (info && info->kind == fs::FileKind::regular && !checked.names_folder) kind = "file";
  return answer_json(Json(std::string(kind)));
}

Answer ensure_dir(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  TAVRIN_TRY_VOID(fs::create_directories(checked.form, true));
  return answer_null();
}

Result<ByteBuffer> read_file_bytes(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  if (checked.not_a_folder) return *checked.not_a_folder;
  auto file = TAVRIN_TRY(fs::open_file(checked.form, fs::OpenMode::read, true));
  return file.read_all();
}

Result<std::size_t> file_size_to_read(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  if (checked.not_a_folder) return *checked.not_a_folder;
  auto file = TAVRIN_TRY(fs::open_file(checked.form, fs::OpenMode::read, true));
  const auto info = TAVRIN_TRY(file.info());
  return static_cast<std::size_t>(info.size);
}

Answer read_dir_entries(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  if (checked.not_a_folder) return *checked.not_a_folder;
  const path& form = checked.form;
  auto listing = TAVRIN_TRY(fs::DirListing::open(form, true));
  struct Item {
    std::string name;
    bool directory;
  };
  std::vector<Item> items;
  for (;;) {
    auto entry = TAVRIN_TRY(listing.next());
    if (!entry) break;
    bool directory = entry->kind == fs::FileKind::directory;
    if (entry->kind == fs::FileKind::symlink) {
      // A link counts by what it points to, but only a target inside the
      // roots is looked at; any other link is listed as a file, like a
      // dangling one.
      const path target = form / entry->name;
      if (auto resolved = fs::real_path(target); resolved && is_inside_allowed_root(*resolved, state.roots)) {
        auto info = fs::file_info_no_symlinks(*resolved);
        directory = info && info->kind == fs::FileKind::directory;
      }
    }
    // Names are nearly always valid UTF-8 already: those move, the rest are mended.
    std::string name = utf8::is_valid(entry->name) ? std::move(entry->name) : utf8::lossy(entry->name);
    items.push_back({std::move(name), directory});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  std::string out = "[";
  out.reserve(items.size() * 40 + 2);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, items[i].name);
    out += items[i].directory ? ",\"kind\":\"directory\"}" : ",\"kind\":\"file\"}";
  }
  out += ']';
  return out;
}

Answer write_file_bytes(AllowedFolderRootsState& state, const std::string& path_text,
                        std::span<const std::uint8_t> bytes) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  const path& form = checked.form;
  auto own = fs::file_info(checked.trimmed, false);
  if (own && own->kind == fs::FileKind::symlink) {
    auto target = fs::real_path(checked.trimmed);
    if (!target) return text_answer(kDanglingLinkText);
    const path checked_target = TAVRIN_TRY(authorize_path_form(*target, state.roots));
    if (checked.names_folder) return folder_write_error(checked);
    // The link stays; its target is replaced in its own folder, so that a
    // failed write leaves the old content whole there too.
    TAVRIN_TRY_VOID(write_file_atomically(checked_target, bytes, true));
    return answer_null();
  }
  if (checked.names_folder) return folder_write_error(checked);
  if (form.has_parent_path()) TAVRIN_TRY_VOID(fs::create_directories(form.parent_path(), true));
  TAVRIN_TRY_VOID(write_file_atomically(form, bytes, true));
  return answer_null();
}

Answer remove_path(AllowedFolderRootsState& state, const std::string& path_text, std::optional<bool> recursive) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const auto checked = TAVRIN_TRY(authorize_command_path(path_text, state.roots));
  if (checked.not_a_folder) {
    // Only something that stands there is refused; a path that leads
    // nowhere is already gone.
    if (checked.other_thing_there) return *checked.not_a_folder;
    return answer_null();
  }
  // A trailing separator follows a link, so the folder it leads to is what
  // is removed; otherwise a link is removed where it lies.
  const path location = checked.names_folder ? checked.form : entry_location(checked.trimmed).value_or(checked.form);
  if (!is_resolved_path_inside(location, state.roots)) return text_answer(kOutsideRootsText);
  if (!location.has_filename()) return Error::os(EBUSY);  // "/" itself
  // Work relative to the checked folder that holds the entry.
  auto folder = fs::Folder::open(location.parent_path(), true);
  if (!folder) return answer_null();  // already gone
  const std::string name = location.filename().native();
  auto info = folder->entry_info(name, true);
  if (!info) return answer_null();
  if (info->kind == fs::FileKind::regular) {
    TAVRIN_TRY_VOID(folder->remove_file(name));
  } else if (info->kind == fs::FileKind::directory) {
    if (recursive.value_or(false)) {
      TAVRIN_TRY_VOID(folder->remove_tree(name));
    } else {
      TAVRIN_TRY_VOID(folder->remove_empty_dir(name));
    }
  } else {
    return text_answer(kNotFileOrDirText);
  }
  return answer_null();
}

Answer probe_directory_access(AllowedFolderRootsState& state, const std::string& path_text) {
  auto lock = TAVRIN_TRY(lock_roots(state));
  const path form = TAVRIN_TRY(authorize_command_path(path_text, state.roots)).form;
  auto info = fs::file_info_no_symlinks(form);
  if (!info || info->kind != fs::FileKind::directory) return text_answer(kNotAccessibleDirText);
  // Opening the folder for reading is the listing check; the probe is then
  // made inside that very folder.
  const auto folder = TAVRIN_TRY(fs::Folder::open(form, true, true));
  const std::string probe = ".tavrin-permission-probe-" + std::to_string(now_ms()) + ".tmp";
  bool exists = false;
  auto file = TAVRIN_TRY(folder.create_new(probe, exists));
  TAVRIN_TRY_VOID(file.close());
  TAVRIN_TRY_VOID(folder.remove_file(probe));
  return answer_null();
}

std::string physical_identity_text(std::uint64_t device, std::uint64_t inode) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "linux:%08" PRIx64 ":%016" PRIx64, device, inode);
  return buf;
}

Answer folder_physical_identity(AllowedFolderRootsState& state, const std::string& path_text) {
  const path form = TAVRIN_TRY(lock_and_authorize_command_path(state, path_text)).form;
  // The checked form is validated and opened, so that the folder identified
  // is the one that passed the check.
  const path folder = TAVRIN_TRY(validate_selected_folder(form.native()));
  auto file = TAVRIN_TRY(fs::open_file(folder, fs::OpenMode::directory, true));
  const auto info = TAVRIN_TRY(file.info());
  TAVRIN_TRY_VOID(file.close());
  return answer_json(Json(physical_identity_text(info.device, info.inode)));
}

Result<FileManagerTarget> file_manager_target(const path& form) {
  auto info = fs::file_info_no_symlinks(form);
  if (!info) return make_error(std::string(kPathMissingText));
  return FileManagerTarget{form, info->kind != fs::FileKind::directory};
}

void show_in_file_manager(const FileManagerTarget& target, std::function<void(Result<void>)> done) {
  if (file_manager::show_over_dbus(target.target, target.is_file)) {
    done({});
    return;
  }
  const path folder = target.is_file ? target.target.parent_path() : target.target;
  const std::string program = "xdg-open";
  file_manager::run_then(program, {folder.native()}, [program, done = std::move(done)](Result<int> status) {
    if (!status) {
      done(std::move(status).error());
    } else if (*status != 0) {
      done(make_error(program + " exited with status code " + std::to_string(*status) + "."));
    } else {
      done({});
    }
  });
}

void add_file_commands(std::vector<CommandRow>& rows) {
  auto roots = [](CommandCall& call) -> AllowedFolderRootsState& {
    return call.app.state<AllowedFolderRootsState>();
  };
  rows.push_back({"tauri_path_kind", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return path_kind(roots(call), p);
                  }});
  rows.push_back({"tauri_ensure_dir", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return ensure_dir(roots(call), p);
                  }});
  rows.push_back({"tauri_read_file_bytes", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    // The file is read once the page has room for its bytes,
                    // so that reads waiting for room hold no memory; one
                    // larger than the program passes is refused unread.
                    AllowedFolderRootsState* state = &roots(call);
                    const auto size = TAVRIN_TRY(file_size_to_read(*state, p));
                    if (size > desktop::kLargestBytes) {
                      return make_error("The file is too large to read: " + desktop::bytes_too_large_text(size));
                    }
                    return answer_later_bytes(size, [state, p] { return read_file_bytes(*state, p); });
                  }});
  rows.push_back({"tauri_read_dir_entries", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return read_dir_entries(roots(call), p);
                  }});
  rows.push_back({"tauri_write_file_bytes", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    auto bytes = TAVRIN_TRY(call.args.bytes("bytes"));
                    return write_file_bytes(roots(call), p, bytes);
                  }});
  rows.push_back({"tauri_remove_path", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    auto recursive = TAVRIN_TRY(call.args.optional_boolean("recursive"));
                    return remove_path(roots(call), p, recursive);
                  }});
  rows.push_back({"tauri_probe_directory_access", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return probe_directory_access(roots(call), p);
                  }});
  rows.push_back({"tauri_folder_physical_identity", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    return folder_physical_identity(roots(call), p);
                  }});
  rows.push_back({"tauri_open_path_in_file_manager", RunsOn::ui, [roots](CommandCall& call) -> Answer {
                    auto p = TAVRIN_TRY(call.args.text("path"));
                    auto& app = call.app;
                    // A refusal is answered without a log entry.
                    const auto checked = TAVRIN_TRY(lock_and_authorize_command_path(roots(call), p));
                    auto target = checked.not_a_folder ? Result<FileManagerTarget>(make_error(std::string(kPathMissingText)))
                                                       : file_manager_target(checked.form);
                    if (!target) {
                      diagnostics::append_native_log(app, "error", "paths", "Failed to open path in file manager",
                                               utf8::lossy(p) + " \u2014 " + target.error().message);
                      return std::move(target).error();
                    }
                    // The file manager may take its time: the call to it runs on
                    // a worker; the fallback program's end is answered from the
                    // thread that reaps it.
                    spawn_task([&app, p, target = std::move(target).value(),
                                responder = call.take_responder()]() mutable {
                      show_in_file_manager(target, [&app, p, responder](Result<void> shown) mutable {
                        if (shown) {
                          diagnostics::append_native_log(app, "info", "paths", "Opened path in file manager",
                                                         utf8::lossy(p));
                          responder.send(answer_null());
                        } else {
                          diagnostics::append_native_log(app, "error", "paths", "Failed to open path in file manager",
                                                         utf8::lossy(p) + " \u2014 " + shown.error().message);
                          responder.send(std::move(shown).error());
                        }
                      });
                    });
                    return answer_null();  // not sent: the responder was taken
                  }});
}

}  // namespace tavrin::services
