import { renderCapture } from './capture.js';
import { handlePageEvents } from './page_events.js';
import { handleQuitRequests } from './quit.js';
import { startRouter } from './router.js';
import { trackSave } from './saves.js';
import { allObjects } from './objects.js';
import { desktopSettings } from './settings.js';

const host = window.__TAVRIN__;

// Lets other parts of the page (and diagnostics) register a save in progress
// and see what the session holds.
window.tavrinClient = Object.freeze({ trackSave, objects: allObjects, desktopSettings });

if (host && host.label === 'main') {
  handlePageEvents();
  handleQuitRequests(host);
}

startRouter((route) => {
  document.body.dataset.route = route.name;
  document.getElementById('route').textContent = route.name;
  document.getElementById('detail').textContent = route.detail;
  const view = document.getElementById('view');
  if (route.name === 'capture') renderCapture(view, route.kind, host);
  else view.replaceChildren();
});

if (host) {
  host.shell('app.version').then(
    (version) => { document.getElementById('version').textContent = version; },
    () => {});
}
