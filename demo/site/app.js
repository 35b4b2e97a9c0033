// The demo dashboard: polls the fleet state, shows sites, camera pictures and alerts, and uses
// the desktop client's bridge when it runs inside it.
'use strict';

const REFRESH_MS = 3000;
const CAMERA_REFRESH_MS = 5000;
const acknowledged = new Set();
let firstRender = true;

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function bridge() {
  return window.__PARVELL__ && window.__PARVELL__.core ? window.__PARVELL__ : null;
}

// Tells the demo runner how far the page got; harmless in a browser.
function report(name, data) {
  return fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                             body: JSON.stringify({name, data: data === undefined ? null : data})})
      .catch(() => {});
}

async function showClientVersion() {
  const badge = document.getElementById('client');
  const parvell = bridge();
  if (!parvell) return {bridge: false};
  try {
    const version = await parvell.core.invoke('version', {});
    badge.textContent = 'Parvell desktop ' + version;
    badge.classList.add('native');
    return {bridge: true, version};
  } catch (error) {
    // The desktop client may refuse commands this page is not granted; it is still the client.
    badge.textContent = 'Parvell desktop';
    badge.classList.add('native');
    badge.title = 'version unavailable: ' + error;
    return {bridge: true, error: String(error)};
  }
}

// The link state in the tray icon's tooltip ("Parvell: 5 of 6 sites online"), and a request for
// the user's attention when a new critical alert arrives.
let lastStatus = null;
const alertsSeen = new Set();
let firstAlerts = true;

async function updateDesktop(state, alerts) {
  const parvell = bridge();
  if (!parvell) return;
  const online = state.sites.filter(s => s.link !== 'down').length;
  const down = state.sites.length - online;
  const text = down === 0 ? `all ${state.sites.length} sites online`
                          : `${online} of ${state.sites.length} sites online, ${down} down`;
  if (text !== lastStatus) {
    lastStatus = text;
    parvell.core.invoke('set_status', {text}).catch(() => {});
  }
  const fresh = alerts.filter(a => !alertsSeen.has(a.id));
  fresh.forEach(a => alertsSeen.add(a.id));
  const critical = firstAlerts ? [] : fresh.filter(a => a.severity === 'critical');
  if (critical.length) parvell.core.invoke('attention', {}).catch(() => {});
  critical.forEach(a => notifyAlert(parvell, a));
  firstAlerts = false;
}

// A new critical alert raises a desktop notification with an "Acknowledge" button. A click on
// the notification brings the window forward and opens the alert; the button acknowledges it.
let alertActions = null;
let lastAlerts = [];

function setUpAlertActions(parvell) {
  if (!alertActions) {
    alertActions = parvell.notification.registerActionTypes([
      {id: 'critical-alert', actions: [{id: 'acknowledge', title: 'Acknowledge'}]}])
      .then(() => parvell.notification.onAction(onAlertAction));
  }
  return alertActions;
}

async function notifyAlert(parvell, alert) {
  if (!parvell.notification) return;
  try {
    await setUpAlertActions(parvell);
    await parvell.notification.sendNotification({
      title: alert.title, body: `${alert.siteName}: ${alert.text}`,
      actionTypeId: 'critical-alert', extra: {alertId: alert.id}});
    report('notification-sent', {alert: alert.id});
  } catch (error) {
    report('notification-failed', {alert: alert.id, error: String(error)});
  }
}

function onAlertAction(event) {
  const id = event.notification && event.notification.extra && event.notification.extra.alertId;
  if (!id) return;
  if (event.actionId === 'acknowledge') {
    acknowledged.add(id);
    renderAlerts(lastAlerts);
  } else {
    const win = bridge().window.getCurrent();
    win.show().then(() => win.unminimize()).then(() => win.setFocus()).catch(() => {});
    openAlert(id);
  }
  report('notification-action', {action: event.actionId, alert: id});
}

let openedAlert = null;

function openAlert(id) {
  openedAlert = id;
  renderAlerts(lastAlerts);
  const item = document.querySelector(`[data-alert="${CSS.escape(id)}"]`);
  if (item) item.scrollIntoView({block: 'nearest'});
}

// A new release of the desktop client: announced, then ready, then installed on request.
async function watchForUpdates() {
  const parvell = bridge();
  if (!parvell) return;
  const badge = document.getElementById('update');
  const button = document.getElementById('install');
  const show = (text, ready) => {
    badge.textContent = text;
    badge.classList.toggle('ready', ready);
    badge.hidden = false;
  };
  try {
    await parvell.event.listen('update-available', e => {
      show(`update available: ${e.payload}`, false);
      report('update-available', e.payload);
    });
    await parvell.event.listen('update-ready', e => {
      show(`update ${e.payload} ready`, true);
      button.hidden = false;
      const box = button.getBoundingClientRect();
      report('update-ready', {version: e.payload, x: box.x + box.width / 2,
                              y: box.y + box.height / 2});
    });
  } catch (error) {
    return;
  }
  button.addEventListener('click', async () => {
    button.disabled = true;
    show('installing…', true);
    try {
      // Answered only when nothing was installed; after an installation the client restarts.
      await parvell.core.invoke('install_update', {});
      show('nothing to install', false);
    } catch (error) {
      show('update failed: ' + error, false);
      report('update-failed', String(error));
    }
  });
}

// Where the desktop client keeps its files, from its own path commands.
async function showClientFiles() {
  const parvell = bridge();
  const panel = document.getElementById('desktop');
  if (!parvell || !panel) return;
  try {
    const invoke = parvell.core.invoke;
    const logDir = await invoke('plugin:path|resolve_directory', {directory: 'AppLog'});
    const name = await invoke('plugin:app|name', {});
    const log = await invoke('plugin:path|join', {paths: [logDir, name + '.log']});
    const state = await invoke('plugin:path|join', {paths: [logDir, '.window-state.json']});
    document.getElementById('log-path').textContent = log;
    document.getElementById('state-path').textContent = state;
    panel.hidden = false;
  } catch (error) {
    panel.hidden = true;
  }
}

function timeAgo(seconds) {
  const delta = Math.max(0, Math.round(Date.now() / 1000 - seconds));
  if (delta < 60) return delta + ' s ago';
  if (delta < 3600) return Math.round(delta / 60) + ' min ago';
  return Math.round(delta / 3600) + ' h ago';
}

function cameraUrl(site, camera) {
  const slot = Math.floor(Date.now() / CAMERA_REFRESH_MS);
  return `/camera/${site.id}/${camera.id}.svg?t=${slot}`;
}

// Camera pictures keep their <img> between refreshes; a new picture is loaded off-screen and
// swapped in once complete, so the tiles never flash empty.
const cameraImages = new Map();

function cameraImage(site, camera) {
  const key = `${site.id}/${camera.id}`;
  let img = cameraImages.get(key);
  if (!img) {
    img = el('img', {alt: `${site.name}, ${camera.name}`});
    img.src = cameraUrl(site, camera);
    cameraImages.set(key, img);
    return img;
  }
  const next = cameraUrl(site, camera);
  if (img.dataset.pending !== next && !img.src.endsWith(next)) {
    img.dataset.pending = next;
    const preload = new Image();
    preload.onload = () => { img.src = next; };
    preload.src = next;
  }
  return img;
}

function renderSites(sites) {
  const container = document.getElementById('sites');
  const images = [];
  container.replaceChildren(...sites.map(site => {
    const cams = el('div', {class: 'cams' + (site.cameras.length === 1 ? ' one' : '')},
                    ...site.cameras.slice(0, 2).map(camera => {
                      const img = cameraImage(site, camera);
                      images.push(img);
                      return img;
                    }));
    const latency = site.latencyMs == null ? 'no response' : site.latencyMs + ' ms';
    return el('article', {class: 'site ' + site.link},
              el('div', {class: 'site-head'}, el('span', {class: 'site-name'}, site.name),
                 el('span', {class: 'site-city'}, site.city)),
              cams,
              el('div', {class: 'site-foot'}, el('span', {class: 'pill ' + site.link}, site.link),
                 el('span', {class: 'muted'},
                    `${latency} · ${site.cameras.length} camera${site.cameras.length > 1 ? 's' : ''}`)));
  }));
  return images;
}

function renderAlerts(alerts) {
  lastAlerts = alerts;
  const open = alerts.filter(a => !acknowledged.has(a.id));
  document.getElementById('alert-count').textContent = open.length || '';
  // The open alerts' count on the desktop's tray icon and dock, also while the window is hidden.
  if (navigator.setAppBadge) navigator.setAppBadge(open.length).catch(() => {});
  document.getElementById('alerts').replaceChildren(...alerts.map(alert => {
    const item = el('li', {class: `alert ${alert.severity}` +
                                   (acknowledged.has(alert.id) ? ' acknowledged' : '') +
                                   (alert.id === openedAlert ? ' opened' : ''),
                           'data-alert': alert.id},
                    el('div', {class: 'alert-title'}, el('span', {}, alert.title),
                       el('span', {class: 'alert-meta'}, timeAgo(alert.raisedAt))),
                    el('div', {}, alert.text),
                    el('div', {class: 'alert-meta'}, alert.siteName));
    if (!acknowledged.has(alert.id)) {
      item.append(el('button', {onclick: () => { acknowledged.add(alert.id); renderAlerts(alerts); }},
                     'Acknowledge'));
    }
    return item;
  }));
  return open.length;
}

function renderSummary(state, openAlerts) {
  const count = link => state.sites.filter(s => s.link === link).length;
  document.getElementById('sum-up').textContent = `${count('up') + count('degraded')} / ${state.sites.length}`;
  document.getElementById('sum-degraded').textContent = count('degraded');
  document.getElementById('sum-down').textContent = count('down');
  document.getElementById('sum-alerts').textContent = openAlerts;
}

function loaded(img) {
  return img.complete ? Promise.resolve()
                      : new Promise(resolve => { img.onload = img.onerror = () => resolve(); });
}

async function refresh() {
  const status = document.getElementById('status');
  try {
    const response = await fetch('/api/state', {cache: 'no-store'});
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const state = await response.json();
    // A hidden dashboard keeps polling, so that new alerts still reach the desktop, but draws
    // nothing (the sites, their camera pictures, the alert list) until it is seen again.
    updateDesktop(state, state.alerts);
    if (document.hidden) {
      lastAlerts = state.alerts;
      return;
    }
    const images = renderSites(state.sites);
    const openAlerts = renderAlerts(state.alerts);
    renderSummary(state, openAlerts);
    status.textContent = 'Updated ' + new Date(state.generatedAt * 1000).toLocaleTimeString();
    if (firstRender) {
      firstRender = false;
      await Promise.all(images.map(loaded));
      report('dashboard-rendered', {sites: state.sites.length, alerts: openAlerts});
    }
  } catch (error) {
    status.textContent = 'Cannot reach the service: ' + error.message + ' (retrying)';
  }
}

function tickClock() {
  if (document.hidden) return;
  document.getElementById('clock').textContent = new Date().toLocaleTimeString();
}

(async function start() {
  tickClock();
  setInterval(tickClock, 1000);
  const client = await showClientVersion();
  report('client', client);
  watchForUpdates();
  showClientFiles();
  await refresh();
  setInterval(refresh, REFRESH_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    tickClock();
    refresh();
  });
})();
