// Runs the page-side scripts as they run in a page: the bridge script in a world of its own with
// the recording message handler, the core interface in the page's world, the two joined only by
// a document on which events with string details cross. Checks the messages that reach the
// native side and what the page's world can and cannot see.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";
import vm from "node:vm";

const read = (name) =>
  readFileSync(new URL(`../../src/shell/scripts/${name}`, import.meta.url), "utf8");
const bridgeSource = read("bridge.js").replace("__PARVELL_INVOKE_KEY__", "test-key");
const coreSource = read("core.js");

// One document shared by the worlds. Like the real one, it carries only strings between them:
// any other detail arrives as null.
function sharedDocument() {
  const listeners = new Map();
  return {
    addEventListener(type, fn) {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(fn);
    },
    dispatchEvent(event) {
      const detail = typeof event.detail === "string" ? event.detail : null;
      for (const fn of listeners.get(event.type) || []) fn({ type: event.type, detail });
      return true;
    },
  };
}

class CustomEvent {
  constructor(type, init) {
    this.type = type;
    this.detail = init ? init.detail : undefined;
  }
}

// A script world: builtins of its own, the shared document and address.
function world(globals) {
  const window = { ...globals };
  const context = vm.createContext({
    window, document: globals.document, location: globals.location, CustomEvent, crypto: webcrypto,
    setTimeout,
  });
  return { window, context };
}

// A page in two worlds; `answer` decides the native side's reply to each message.
function page(answer, { coreFirst = false, href = "https://app.parvell.localhost/" } = {}) {
  const sent = [];
  const handler = {
    postMessage(text) {
      // The bridge's envelope line, then the page's call as the page wrote it.
      const newline = text.indexOf("\n");
      const envelope = JSON.parse(text.slice(0, newline));
      assert.deepEqual(Object.keys(envelope), ["key", "doc", "url"]);
      const message = { ...envelope, ...JSON.parse(text.slice(newline + 1)) };
      sent.push(message);
      return Promise.resolve(JSON.stringify(answer(message)));
    },
  };
  const document = sharedDocument();
  const location = { href };
  const bridge = world({ document, location, webkit: { messageHandlers: { parvell: handler } } });
  const main = world({ document, location });
  const run = [() => vm.runInContext(bridgeSource, bridge.context),
               () => vm.runInContext(coreSource, main.context)];
  if (coreFirst) run.reverse();
  run.forEach((f) => f());
  const deliver = (doc, id, payload) => bridge.window.__parvellBridge.deliver(doc, id, payload);
  const inPage = (code) => vm.runInContext(code, main.context);
  return { api: main.window.__PARVELL__, main: main.window, sent, deliver, inPage };
}

test("calls reach the native side with the key, the document and its address", async () => {
  for (const coreFirst of [false, true]) {
    const { api, sent } = page(() => ({ ok: null }), { coreFirst });
    await api.window.getCurrent().setTitle({ value: "T" });
    await api.window.getByLabel("other").show();
    await api.webview.getCurrent().setZoom(1.2);
    await api.webview.getCurrent().webviewSize();
    assert.deepEqual(
      sent.map((m) => [m.key, m.cmd, m.args, m.url]),
      [
        ["test-key", "plugin:window|set_title", { value: "T" }, "https://app.parvell.localhost/"],
        ["test-key", "plugin:window|show", { label: "other" }, "https://app.parvell.localhost/"],
        ["test-key", "plugin:webview|set_webview_zoom", { value: 1.2 }, "https://app.parvell.localhost/"],
        ["test-key", "plugin:webview|webview_size", {}, "https://app.parvell.localhost/"],
      ],
    );
    assert.match(sent[0].doc, /^[0-9a-f]{32}$/);
    assert.ok(sent.every((m) => m.doc === sent[0].doc));
  }
});

test("the page's world holds neither the key nor the handler", () => {
  const { api, main } = page(() => ({ ok: null }));
  assert.equal(main.webkit, undefined);
  assert.equal(main.__parvellBridge, undefined);
  assert.doesNotMatch(coreSource, /test-key|messageHandlers/);
  assert.equal(Object.keys(api).includes("__callback"), false);
});

test("a page that replaces its JSON and prototypes learns no key", async () => {
  const { api, sent, inPage } = page(() => ({ ok: "1.0.0" }));
  // Everything the page's scripts can reach records what passes through it.
  inPage(`
    var seen = [];
    var stringify = JSON.stringify;
    JSON.stringify = function (v) { seen.push(stringify(v)); return stringify(v); };
    Object.prototype.toJSON = function () { seen.push(Object.keys(this).join()); return this; };
  `);
  assert.equal(await api.core.invoke("version", { a: 1 }), "1.0.0");
  assert.equal(sent[0].key, "test-key");
  assert.equal(inPage("JSON.stringify(seen)").includes("test-key"), false);
  assert.equal(inPage("typeof window.webkit"), "undefined");
});

test("listen registers a callback; deliveries reach only the document they were meant for", async () => {
  const { api, sent, deliver } = page((m) => ({ ok: m.cmd === "plugin:event|listen" ? 41 : null }));
  const seen = [];
  const unlisten = await api.event.listen("update-ready", (message) => seen.push(message));
  const listen = sent[0];
  assert.equal(listen.cmd, "plugin:event|listen");
  assert.equal(listen.args.event, "update-ready");
  assert.equal(listen.args.target, null);
  deliver(listen.doc, listen.args.handler, { event: "update-ready", id: 41, payload: 1 });
  // A message for the document this one replaced, with a callback id that exists here too.
  deliver("0".repeat(32), listen.args.handler, { event: "update-ready", id: 41, payload: "stale" });
  await unlisten();
  deliver(listen.doc, listen.args.handler, { event: "update-ready", id: 41, payload: 2 });
  assert.deepEqual(seen.map((m) => m.payload), [1]);
  assert.deepEqual(
    [sent[1].cmd, sent[1].args],
    ["plugin:event|unlisten", { event: "update-ready", eventId: 41 }]);
});

test("errors of the native side reject the call with their text", async () => {
  const { api } = page(() => ({ err: "window not found" }));
  await assert.rejects(api.window.getByLabel("gone").title(), (e) => e === "window not found");
});

test("arguments that cannot be sent reject the call, and the bridge goes on", async () => {
  const { api, sent } = page(() => ({ ok: null }));
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(api.core.invoke("x", cyclic), /invalid args/);
  await api.core.invoke("y", { a: 1 });
  assert.deepEqual(sent.map((m) => m.cmd), ["y"]);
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

test("large calls go a few at a time, and a small call never waits behind the rest", async () => {
  const { api, sent } = page(() => ({ ok: null }));
  const big = "x".repeat(100 * 1024);
  const invoke = api.core.invoke;
  const calls = [];
  for (let i = 0; i < 5; i++) calls.push(invoke("plugin:log|log", { message: big, n: i }));
  calls.push(invoke("plugin:app|version"));
  // Sent at once: the first two large calls and the small one; the other large ones wait.
  assert.deepEqual(sent.map((m) => m.args.n ?? m.cmd), [0, 1, "plugin:app|version"]);
  await Promise.all(calls);
  assert.deepEqual(sent.map((m) => m.args.n ?? m.cmd), [0, 1, "plugin:app|version", 2, 3, 4]);
});
