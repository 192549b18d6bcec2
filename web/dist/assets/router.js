// A small client-side router: every route of the client is served the same
// page, and the page decides what to show from its address.

import { findObject } from './objects.js';
import { desktopSettings } from './settings.js';

const routes = {
  '/': () => ({ name: 'home', detail: 'Your workspace' }),
  '/capture': (query) => ({ name: 'capture', kind: query.get('type') || 'inbox-note', detail: 'Quick Capture: ' + (query.get('type') || 'inbox-note') }),
  '/settings': (query) => ({
    name: 'settings',
    detail: 'Settings' + (query.get('tab') ? ': ' + query.get('tab') : '') +
      (desktopSettings.launchAtLogin === null ? '' : ' (open at login: ' + (desktopSettings.launchAtLogin ? 'on' : 'off') + ')'),
  }),
  '/tasks': () => ({ name: 'tasks', detail: 'Tasks' }),
};

export function resolve(location) {
  const path = location.pathname.replace(/\/+$/, '').replace(/^\/index\.html$/, '') || '/';
  const object = /^\/object\/([^/]+)$/.exec(path);
  if (object) {
    const id = decodeURIComponent(object[1]);
    const found = findObject(id);
    return { name: 'object', id, detail: found ? found.type + ': ' + (found.title || 'Untitled') : 'Object ' + id };
  }
  const route = routes[path];
  if (route) return route(new URLSearchParams(location.search));
  return { name: 'not-found', detail: 'No page at ' + path };
}

let show = () => {};

export function navigate(path) {
  history.pushState(null, '', path);
  show();
}

export function startRouter(render) {
  show = () => render(resolve(window.location));
  document.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-route]');
    if (!link) return;
    event.preventDefault();
    navigate(link.getAttribute('href'));
  });
  window.addEventListener('popstate', show);
  show();
}

export function refresh() {
  show();
}
