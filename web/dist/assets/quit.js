// The host's quit request: save what is pending, then let the host quit, or
// ask the user first when something could not be saved.

import { settleSaves } from './saves.js';

const texts = {
  title: 'Quit Tavrin',
  message: 'Some of your edits could not be saved. Quit anyway and lose them?',
  quitLabel: 'Quit',
  cancelLabel: 'Cancel',
};

export function handleQuitRequests(host) {
  let handling = false;
  const setHandling = (value) => {
    handling = value;
    if (value) document.documentElement.dataset.quitRequest = 'handling';
    else delete document.documentElement.dataset.quitRequest;
  };
  window.addEventListener('tavrin:desktop-quit-requested', async () => {
    if (handling) return;
    setHandling(true);
    if (await settleSaves()) {
      await host.invoke('tauri_confirm_quit').catch(() => {});
      return;
    }
    let quit;
    try {
      quit = await host.invoke('tauri_confirm_quit_with_unsaved_edits', texts);
    } catch {
      await host.invoke('tauri_confirm_quit').catch(() => {});
      return;
    }
    if (quit === false) setHandling(false);
  });
}
