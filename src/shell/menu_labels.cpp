#include "shell/menu_labels.h"

namespace tavrin::shell {

const MenuLabelMap& default_menu_labels() {
  static const MenuLabelMap labels = {
      {"file", "File"},
      {"edit", "Edit"},
      {"window", "Window"},
      {"settings", "Settings\xE2\x80\xA6"},
      {"newPage", "New Page"},
      {"bringAllToFront", "Bring All to Front"},
      {"newInboxNote", "New Inbox Note"},
      {"newNote", "New Note"},
      {"newTask", "New Task"},
      {"openTavrin", "Open Tavrin"},
      {"openAtLogin", "Open at Login"},
      {"quitTavrin", "Quit Tavrin"},
      {"about", "About Tavrin"},
      {"hide", "Hide Tavrin"},
      {"hideOthers", "Hide Others"},
      {"showAll", "Show All"},
      {"undo", "Undo"},
      {"redo", "Redo"},
      {"cut", "Cut"},
      {"copy", "Copy"},
      {"paste", "Paste"},
      {"selectAll", "Select All"},
      {"minimize", "Minimize"},
      {"zoom", "Zoom"},
      {"closeWindow", "Close Window"},
  };
  return labels;
}

}  // namespace tavrin::shell
