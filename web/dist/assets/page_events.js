// Page events the host dispatches into the main window.

import { createObject } from './objects.js';
import { navigate, refresh } from './router.js';
import { desktopSettings } from './settings.js';

export function handlePageEvents() {
  window.addEventListener('tauri-menu-navigate', (event) => {
    if (typeof event.detail === 'string') navigate(event.detail);
  });

  window.addEventListener('tauri-menu-action', (event) => {
    switch (event.detail) {
      case 'new-page':
      case 'new-note':
        navigate('/object/' + createObject(event.detail === 'new-page' ? 'page' : 'note', '').id);
        break;
      case 'new-inbox-note':
        navigate('/object/' + createObject('note', '', { inbox: true }).id);
        break;
      case 'new-task':
        navigate('/tasks');
        break;
      default:
        break;
    }
  });

  window.addEventListener('tauri-autostart-changed', (event) => {
    const detail = event.detail;
    if (!detail || typeof detail.enabled !== 'boolean') return;
    desktopSettings.launchAtLogin = detail.enabled;
    desktopSettings.launchAtLoginFailed = detail.failed === true;
    refresh();
  });

  window.addEventListener('tavrin:openObject', (event) => {
    const detail = event.detail;
    if (!detail || typeof detail !== 'object') return;
    let path = null;
    if (typeof detail.path === 'string' && detail.path.startsWith('/')) path = detail.path;
    else if (typeof detail.objectId === 'string' && detail.objectId) path = '/object/' + encodeURIComponent(detail.objectId);
    if (!path) return;
    document.body.dataset.openMode = typeof detail.mode === 'string' ? detail.mode : 'full';
    navigate(path);
  });
}
