import { startRouter } from './router.js';
import { handleQuitRequests } from './quit.js';
import { trackSave } from './saves.js';

const host = window.__TAVRIN__;

startRouter((route) => {
  document.body.dataset.route = route.name;
  document.getElementById('route').textContent = route.name;
  document.getElementById('detail').textContent = route.detail;
});

// Lets other parts of the page (and diagnostics) register a save in progress.
window.tavrinClient = Object.freeze({ trackSave });

if (host) {
  host.shell('app.version').then(
    (version) => { document.getElementById('version').textContent = version; },
    () => {});
  handleQuitRequests(host);
}
