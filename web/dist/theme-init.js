// Runs before anything else on the page: picks the colour scheme and keeps a
// record of content-security-policy violations for diagnostics.
(function () {
  var prefersDark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
  document.documentElement.dataset.theme = prefersDark ? 'dark' : 'light';
  var violations = [];
  Object.defineProperty(window, '__tavrinCspViolations', { value: violations });
  document.addEventListener('securitypolicyviolation', function (event) {
    violations.push(event.violatedDirective + ' ' + event.blockedURI);
  });
})();
