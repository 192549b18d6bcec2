import { startRouter } from './router.js';

const host = window.__TAVRIN__;

startRouter((route) => {
  document.body.dataset.route = route.name;
  document.getElementById('route').textContent = route.name;
  document.getElementById('detail').textContent = route.detail;
});

if (host) {
  host.shell('app.version').then(
    (version) => { document.getElementById('version').textContent = version; },
    () => {});
}
