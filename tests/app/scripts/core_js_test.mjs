// Runs the page-side core script in a bare context with a recording message handler, and checks
// the messages it sends for the core commands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../../src/app/scripts/core.js", import.meta.url), "utf8")
  .replace("__PARVELL_INVOKE_KEY__", "test-key");

// A page with the bridge's message handler; `answer` decides the native side's reply.
function page(answer) {
  const sent = [];
  const handler = {
    postMessage(text) {
      const message = JSON.parse(text);
      sent.push(message);
      return Promise.resolve(JSON.stringify(answer(message)));
    },
  };
  const window = { webkit: { messageHandlers: { parvell: handler } } };
  const context = vm.createContext({ window, setTimeout, Promise, Map, Object, JSON, String });
  vm.runInContext(source, context);
  return { api: window.__PARVELL__, sent };
}

test("handles of the current window and web view leave the label to the native side", async () => {
  const { api, sent } = page(() => ({ ok: null }));
  await api.window.getCurrent().setTitle({ value: "T" });
  await api.window.getByLabel("other").show();
  await api.webview.getCurrent().setZoom(1.2);
  await api.webview.getCurrent().webviewSize();
  assert.deepEqual(
    sent.map((m) => [m.key, m.cmd, m.args]),
    [
      ["test-key", "plugin:window|set_title", { value: "T" }],
      ["test-key", "plugin:window|show", { label: "other" }],
      ["test-key", "plugin:webview|set_webview_zoom", { value: 1.2 }],
      ["test-key", "plugin:webview|webview_size", {}],
    ],
  );
});

test("listen registers a callback, and its unlisten removes both ends", async () => {
  const { api, sent } = page((m) => ({ ok: m.cmd === "plugin:event|listen" ? 41 : null }));
  const seen = [];
  const unlisten = await api.event.listen("update-ready", (message) => seen.push(message));
  const listen = sent[0];
  assert.equal(listen.cmd, "plugin:event|listen");
  assert.equal(listen.args.event, "update-ready");
  assert.equal(listen.args.target, null);
  api.__callback(listen.args.handler, { event: "update-ready", id: 41, payload: 1 });
  await unlisten();
  api.__callback(listen.args.handler, { event: "update-ready", id: 41, payload: 2 });
  assert.deepEqual(seen.map((m) => m.payload), [1]);
  assert.deepEqual(sent[1], { key: "test-key", cmd: "plugin:event|unlisten", args: { event: "update-ready", eventId: 41 } });
});

test("errors of the native side reject the call with their text", async () => {
  const { api } = page(() => ({ err: "window not found" }));
  await assert.rejects(api.window.getByLabel("gone").title(), (e) => e === "window not found");
});

test("tray icons are addressed by the id the native side answers", async () => {
  const { api, sent } = page((m) =>
    m.cmd === "plugin:tray|new" ? { ok: { id: "tray-1", rid: "tray-1" } } : { ok: null });
  const tray = await api.tray.TrayIcon.new({ tooltip: "x" });
  await tray.setTooltip("y");
  await tray.setVisible(false);
  assert.deepEqual(sent.slice(1).map((m) => [m.cmd, m.args]), [
    ["plugin:tray|set_tooltip", { rid: "tray-1", value: "y" }],
    ["plugin:tray|set_visible", { rid: "tray-1", value: false }],
  ]);
  assert.deepEqual(sent[0].args, { options: { tooltip: "x" } });
});
