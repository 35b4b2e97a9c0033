// The soak benchmark's addition to the dashboard: one bridge call a second, counted, with the
// counts reported to the service every ten seconds. In a window without the bridge (the bare
// web view) it only says so once, and the dashboard runs as it is.
'use strict';

(function soak() {
  const CALL_INTERVAL_MS = 1000;
  const REPORT_INTERVAL_MS = 10000;

  function send(name, data) {
    return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                               body: JSON.stringify({name, data})}).catch(() => {});
  }

  const parvell = window.__PARVELL__;
  if (!parvell || !parvell.core) {
    send('soak-no-bridge', {});
    return;
  }

  const counts = {sent: 0, answered: 0, failed: 0, visible: null, lastError: null, slowestMs: 0};
  const pending = new Map();  // call number -> performance.now() when it was sent

  function call() {
    const number = ++counts.sent;
    const sent = performance.now();
    pending.set(number, sent);
    const settle = () => {
      pending.delete(number);
      counts.answered++;
      counts.slowestMs = Math.max(counts.slowestMs, performance.now() - sent);
    };
    parvell.core.invoke('plugin:window|is_visible', {}).then(
        visible => { settle(); counts.visible = visible; },
        error => { settle(); counts.failed++; counts.lastError = String(error); });
  }

  function reportCounts() {
    const now = performance.now();
    let oldest = 0;
    for (const sent of pending.values()) oldest = Math.max(oldest, now - sent);
    send('soak', Object.assign({}, counts, {pending: pending.size, oldestPendingMs: oldest}));
  }

  setInterval(call, CALL_INTERVAL_MS);
  setInterval(reportCounts, REPORT_INTERVAL_MS);
})();
