/*
 * Loads the saved menu labels at start and applies new ones from the client, keeping
 * MenuLabelsState, menu-labels.json and the tray menu in step. Both paths build their map with
 * merge_menu_labels, so unknown keys and rejected texts reach neither the state nor the file. A
 * change swaps the map in under the lock, then saves the file, then rebuilds the tray menu. A
 * failed save is only logged. A failed build or refused menu restores the previous labels and
 * check item and answers the error.
 */
#include "shell/menu_label_commands.h"

#include "platform/fs/atomic_replace.h"
#include "platform/own_files/own_files.h"
#include "diagnostics/native_log.h"
#include "shell/shell_commands.h"
#include "shell/tray_menu.h"

namespace tavrin::shell {
namespace {

Result<void> save_menu_labels(const std::filesystem::path& path, const MenuLabelMap& labels) {
  // Creates the application-data folder first, so the write has a folder to land in on a first
  // run.
  TAVRIN_TRY_VOID(fs::create_directories(path.parent_path()));
  const std::string text = menu_labels_file_text(labels);
  return fs::write_file_atomically(path, text);
}

}  // namespace

MenuLabelMap load_menu_labels(desktop::AppHandle& app) {
  MenuLabelMap labels = default_menu_labels();
  if (auto path = menu_labels_path(app)) {
    if (auto text = own_files::read_all(*path, kMenuLabelsMaxBytes)) {
      // Saved labels go through merge_menu_labels again, so a hand-edited file with unknown keys
      // or over-long texts is filtered like client input.
      if (auto saved = parse_menu_labels_file(*text)) labels = merge_menu_labels(*saved);
    }
  }
  auto& state = app.state<MenuLabelsState>();
  std::lock_guard lock(state.mutex);
  state.labels = labels;
  return labels;
}

Result<void> set_menu_labels(desktop::AppHandle& app, const std::vector<std::pair<std::string, std::string>>& received) {
  MenuLabelMap merged = merge_menu_labels(received);
  auto& state = app.state<MenuLabelsState>();
  MenuLabelMap previous;
  {
    std::lock_guard lock(state.mutex);
    // An unchanged map returns at once, so identical requests neither rewrite the file nor rebuild
    // the tray.
    if (state.labels == merged) return {};
    // The old map is kept to restore if the tray refuses the new menu.
    previous = std::exchange(state.labels, merged);
  }

  if (auto path = menu_labels_path(app)) {
    if (auto saved = save_menu_labels(*path, merged); !saved) {
      diagnostics::append_native_log(app, "warn", "menu", "Could not save the menu labels: " + saved.error().message);
    }
  }

  auto tray = app.tray_by_id(kMainTrayId);
  // Without a tray, the new labels still count as applied.
  if (!tray) return {};
  desktop::MenuItemPtr previous_item;
  {
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    // Taken before the rebuild, so the item of the menu the tray still shows can be put back.
    previous_item = held.item;
  }
  auto rebuilt = build_tray_menu(app, merged);
  // A build error becomes the same failure as a refused set_menu, so both roll back alike.
  Result<void> replaced = rebuilt ? tray->set_menu(std::move(rebuilt).value()) : Result<void>(rebuilt.error());
  if (!replaced) {
    {
      std::lock_guard lock(state.mutex);
      state.labels = std::move(previous);
    }
    // The tray keeps its old menu, so the check item to keep in step is the
    // old one, not the one built for the menu that was refused.
    auto& held = app.state<TrayAutostartItem>();
    std::lock_guard lock(held.mutex);
    held.item = previous_item;
    return replaced;
  }
  return {};
}

}  // namespace tavrin::shell

namespace tavrin::shell {

using namespace services;

void add_menu_label_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_set_menu_labels", RunsOn::ui, [](CommandCall& call) -> Answer {
                    // An argument that is not a label map fails here, before any state changes.
                    auto labels = TAVRIN_TRY(call.args.label_map("labels"));
                    TAVRIN_TRY_VOID(shell::set_menu_labels(call.app, labels));
                    return answer_null();
                  }});
}

}  // namespace tavrin::shell
