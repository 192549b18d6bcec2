// A small client-side router: every route of the client is served the same
// page, and the page decides what to show from its address.

const routes = {
  '/': () => ({ name: 'home', detail: 'Your workspace' }),
  '/capture': (query) => ({ name: 'capture', detail: 'Quick Capture: ' + (query.get('type') || 'inbox-note') }),
  '/settings': (query) => ({ name: 'settings', detail: 'Settings' + (query.get('tab') ? ': ' + query.get('tab') : '') }),
};

export function resolve(location) {
  const path = location.pathname.replace(/\/+$/, '').replace(/^\/index\.html$/, '') || '/';
  const route = routes[path];
  if (route) return route(new URLSearchParams(location.search));
  return { name: 'not-found', detail: 'No page at ' + path };
}

export function startRouter(render) {
  const show = () => render(resolve(window.location));
  document.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-route]');
    if (!link) return;
    event.preventDefault();
    history.pushState(null, '', link.getAttribute('href'));
    show();
  });
  window.addEventListener('popstate', show);
  window.addEventListener('tauri-menu-navigate', (event) => {
    if (typeof event.detail !== 'string') return;
    history.pushState(null, '', event.detail);
    show();
  });
  show();
}
