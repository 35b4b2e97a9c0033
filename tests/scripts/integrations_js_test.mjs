// Runs the notification, opener, dialog and process bindings against a stand-in for the page's
// window.__PARVELL__ (its invoke and Channel, the only things the bindings may use), and checks
// what the page's Notification, links, alert and confirm send to the native side.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const read = (path) => readFileSync(new URL(`../../src/${path}`, import.meta.url), "utf8");
const bindings = [
  "integrations/page/notification.js",
  "integrations/page/opener.js",
  "integrations/page/dialog.js",
  "shell/scripts/process.js",
].map(read);

// A page whose page-side interface records every call; `answer` decides the native side's reply.
// `deliver` plays a native message to a channel.
function page(answer) {
  const sent = [];
  const listeners = {};
  const channels = new Map();
  let nextChannel = 1;
  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage || function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };
  const core = {
    invoke(cmd, args) {
      const message = { cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) };
      sent.push(message);
      const reply = answer(message);
      return "err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok);
    },
    Channel,
  };
  const window = {
    __PARVELL__: { core },
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
  };
  const document = { baseURI: "https://app.parvell.localhost/dash/" };
  const context = vm.createContext({ window, document, URL, setTimeout, EventTarget, Event, structuredClone });
  for (const source of bindings) vm.runInContext(source, context);
  const dispatch = (type, event) => (listeners[type] || []).forEach((fn) => fn(event));
  const deliver = (id, payload) => { const c = channels.get(id); if (c) c.onmessage(payload); };
  return { window, sent, dispatch, deliver };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const notifies = (sent) => sent.filter((m) => m.cmd === "plugin:notification|notify");

test("the page's Notification posts notify with its options converted, and never waits", async () => {
  const { window, sent } = page((m) => ({ ok: m.cmd.endsWith("is_permission_granted") ? true : null }));
  const options = { body: 42, tag: "t", title: "ignored", data: { site: 4 }, sound: "bell", extra: 1 };
  const shown = new window.Notification("T", options);
  window.Notification("Only a title", "not an object");
  await settle();
  const [first, second] = notifies(sent).map((m) => m.args);
  assert.ok(Number.isInteger(first.options.id) && first.options.id < 0, "ids of their own, below the page's");
  assert.equal(second.options.id, first.options.id + 1);
  assert.deepEqual(first.options, { id: first.options.id, title: "T", body: "42", tag: "t", data: { site: 4 }, sound: "bell" });
  assert.deepEqual(second.options, { id: second.options.id, title: "Only a title", body: "" });
  assert.ok(first.events.__channel__ > 0);
  assert.equal(second.events.__channel__, first.events.__channel__, "one channel per document");
  assert.equal(options.title, "ignored", "the page's own options object is left alone");
  assert.equal(shown.title, "T");
  assert.equal(shown.body, "42");
  assert.equal(shown.data.site, 4);
  assert.notEqual(shown.data, options.data, "data is a copy");
  assert.equal(shown.data, shown.data);
});

test("the constructor converts and checks its arguments as the web platform does", () => {
  const { window, sent } = page(() => ({ ok: null }));
  const N = window.Notification;
  const n = new N(7, { dir: "rtl", lang: "de", icon: "i.png", badge: "http://[", timestamp: 12.9, vibrate: [1, 20000, 3],
                       silent: null, requireInteraction: 1, renotify: true, tag: "x", navigate: "/go" });
  assert.deepEqual(
    [n.title, n.dir, n.lang, n.icon, n.badge, n.image, n.timestamp, [...n.vibrate], n.silent, n.requireInteraction, n.renotify, n.navigate],
    ["7", "rtl", "de", "https://app.parvell.localhost/dash/i.png", "", "", 12, [1, 10000, 3], null, true, true,
     "https://app.parvell.localhost/go"]);
  assert.ok(Math.abs(new N("now").timestamp - Date.now()) < 5000);
  assert.deepEqual([...new N("one", { vibrate: 5 }).vibrate], [5]);
  assert.equal(new N("s", { silent: 0 }).silent, false);
  const refused = [
    [[], "no title"],
    [[Symbol("t")], "a symbol title"],
    [["t", 5], "options that are not an object"],
    [["t", { dir: "up" }], "an unknown direction"],
    [["t", { actions: [{ action: "a", title: "A" }] }], "actions"],
    [["t", { actions: [{ action: "a" }] }], "an action without its title"],
    [["t", { renotify: true }], "renotify without a tag"],
    [["t", { silent: true, vibrate: [1] }], "silent with vibration"],
    [["t", { timestamp: 1n }], "a big integer"],
  ];
  // The bindings run in a realm of their own: errors are matched by name.
  for (const [args, what] of refused) assert.throws(() => new N(...args), { name: "TypeError" }, what);
  assert.throws(() => new N("t", { data: () => 1 }), { name: "DataCloneError" });
  assert.equal(notifies(sent).length, 4, "nothing is posted for a refused notification");
});

test("the interface is an EventTarget with the attributes on its prototype", () => {
  const { window } = page(() => ({ ok: null }));
  const N = window.Notification;
  const n = new N("T");
  assert.ok(n instanceof window.Notification && n instanceof EventTarget);
  assert.equal(Object.prototype.toString.call(n), "[object Notification]");
  assert.deepEqual(Object.keys(n), []);
  for (const name of ["title", "body", "dir", "lang", "tag", "icon", "silent", "requireInteraction", "timestamp", "data", "onclick"]) {
    const d = Object.getOwnPropertyDescriptor(N.prototype, name);
    assert.equal(typeof d.get, "function", name);
    assert.equal(d.get.name, "get " + name);
    assert.ok(d.enumerable && d.configurable, name);
    assert.throws(() => d.get.call({}), { name: "TypeError" }, name);
  }
  assert.throws(() => N.prototype.close.call({}), { name: "TypeError" });
  assert.equal(N.length, 1);
  assert.equal(Object.getOwnPropertyDescriptor(N, "prototype").writable, false);
  assert.equal(N.maxActions, 0);
  n.onclick = "not callable";
  assert.equal(n.onclick, null);
});

test("the facility's reports reach the right object: show, click, close once, error", async () => {
  let fail = false;
  const { window, sent, deliver } = page((m) => (m.cmd.endsWith("|notify") && fail ? { err: "refused" } : { ok: null }));
  const N = window.Notification;
  const seen = [];
  const record = (name) => (e) => seen.push(name + ":" + e.type + (e.cancelable ? "!" : ""));
  const a = new N("A"), b = new N("B");
  a.onshow = record("a"); a.onclick = record("a"); a.onclose = record("a");
  a.addEventListener("close", record("a-listener"));
  b.onclick = (e) => { seen.push("b:" + e.type); return false; };
  b.addEventListener("click", (e) => seen.push("b-prevented:" + e.defaultPrevented));
  await settle();
  const [ida, idb] = notifies(sent).map((m) => m.args.options.id);
  const channel = notifies(sent)[0].args.events.__channel__;
  for (const report of [["show", ida], ["show", ida], ["click", ida], ["click", idb], ["show", 12345], ["close", ida], ["close", ida], ["click", ida]]) {
    deliver(channel, { event: report[0], id: report[1] });
  }
  assert.deepEqual(seen, ["a:show", "a:click!", "b:click", "b-prevented:true", "a:close", "a-listener:close"]);
  // A click the page does not cancel (A's, not B's) brings the window forward.
  await settle();
  assert.deepEqual(sent.filter((m) => m.cmd.startsWith("plugin:window|")).map((m) => [m.cmd, m.args]),
                   [["plugin:window|show", {}], ["plugin:window|unminimize", {}], ["plugin:window|set_focus", {}]]);

  // close() closes it on the desktop and fires close once, whatever the desktop reports after.
  seen.length = 0;
  b.onclose = record("b");
  b.close();
  b.close();
  const removes = sent.filter((m) => m.cmd === "plugin:notification|remove_active");
  assert.deepEqual(removes.map((m) => m.args), [{ notifications: [{ id: idb }] }]);
  await settle();
  deliver(channel, { event: "close", id: idb });
  assert.deepEqual(seen, ["b:close"]);

  // Closed before the desktop had it: no show, and it is closed again once it is there.
  const c = new N("C");
  c.onshow = record("c");
  c.close();
  await settle();
  const idc = notifies(sent).at(-1).args.options.id;
  deliver(channel, { event: "show", id: idc });
  assert.equal(sent.filter((m) => m.cmd === "plugin:notification|remove_active").length, 3);
  assert.ok(!seen.includes("c:show"));

  fail = true;
  const d = new N("D");
  d.onerror = record("d");
  d.onclose = record("d");
  await settle();
  assert.ok(seen.includes("d:error") && !seen.includes("d:close"));
});

test("permission starts as default, follows the start-up query, and is read-only", async () => {
  const { window, sent } = page((m) => ({ ok: m.cmd.endsWith("is_permission_granted") ? true : "prompt" }));
  assert.equal(window.Notification.permission, "default");
  await settle();
  assert.equal(sent[0].cmd, "plugin:notification|is_permission_granted");
  assert.equal(window.Notification.permission, "granted");
  assert.throws(() => { window.Notification.permission = "denied"; }, { message: "Readonly property" });
  assert.equal(window.Notification.permission, "granted");
  // "prompt" is answered as it is and read as "default".
  assert.equal(await window.Notification.requestPermission(), "prompt");
  assert.equal(window.Notification.permission, "default");

  for (const [answer, permission] of [[false, "denied"], [null, "default"]]) {
    const other = page(() => ({ ok: answer }));
    await settle();
    assert.equal(other.window.Notification.permission, permission);
  }
});

test("onAction listens on a channel and hands the listener the event's payload", async () => {
  const { window, sent, deliver } = page(() => ({ ok: null }));
  const seen = [];
  const listener = await window.__PARVELL__.notification.onAction((e) => seen.push(e));
  const register = sent.find((m) => m.cmd === "plugin:notification|register_listener");
  assert.equal(register.args.event, "actionPerformed");
  const channel = register.args.handler.__channel__;
  deliver(channel, { event: "x", id: 1, payload: { actionId: "tap" } });
  assert.deepEqual(seen, [{ actionId: "tap" }]);
  await listener.unregister();
  assert.deepEqual(sent.at(-1).args, { event: "actionPerformed", channelId: channel });
  deliver(channel, { payload: { actionId: "late" } });
  assert.equal(seen.length, 1);
});

function click(attrs, modifiers = {}) {
  const link = { tagName: "A", target: attrs.target || "", getAttribute: (n) => (n === "href" ? attrs.href ?? null : null) };
  const event = {
    button: 0, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, defaultPrevented: false,
    ...modifiers,
    composedPath: () => [{ tagName: "SPAN" }, link, { tagName: "BODY" }],
    preventDefault() { this.defaultPrevented = true; this.prevented = true; },
  };
  return event;
}

test("links that ask for a new window go to open_url; every other click is left alone", async () => {
  const cases = [
    [{ href: "https://example.com/a", target: "_blank" }, {}, "https://example.com/a"],
    [{ href: "mailto:ops@example.com", target: "_blank" }, {}, "mailto:ops@example.com"],
    [{ href: "tel:+15550100", target: "_blank" }, {}, "tel:+15550100"],
    [{ href: "../report", target: "_blank" }, {}, "https://app.parvell.localhost/report"],
    [{ href: "https://example.com/s" }, { shiftKey: true }, "https://example.com/s"],
    [{ href: "https://example.com/a", target: "_blank" }, { ctrlKey: true }, null],
    [{ href: "https://example.com/a", target: "_blank" }, { altKey: true }, null],
    [{ href: "https://example.com/a", target: "_blank" }, { button: 1 }, null],
    [{ href: "https://example.com/a", target: "_blank" }, { defaultPrevented: true }, null],
    [{ href: "https://example.com/a" }, {}, null],
    [{ href: "file:///etc/passwd", target: "_blank" }, {}, null],
    [{ href: "javascript:void(0)", target: "_blank" }, {}, null],
    [{ target: "_blank" }, {}, null],
  ];
  for (const [attrs, modifiers, opened] of cases) {
    const { sent, dispatch } = page(() => ({ ok: null }));
    const event = click(attrs, modifiers);
    dispatch("click", event);
    await settle();
    const opens = sent.filter((m) => m.cmd === "plugin:opener|open_url").map((m) => m.args.url);
    const label = JSON.stringify([attrs, modifiers]);
    assert.deepEqual(opens, opened ? [opened] : [], label);
    assert.equal(!!event.prevented, !!opened, label);
  }
});

test("alert and confirm stay the page's own; the binding's confirm asks with OkCancel", async () => {
  let reply = "Ok";
  const { window, sent } = page((m) => ({ ok: m.cmd === "plugin:dialog|message" ? reply : true }));
  assert.equal(window.alert, undefined);
  assert.equal(window.confirm, undefined);
  assert.equal(await window.__PARVELL__.dialog.confirm("Delete?"), true);
  assert.deepEqual(sent.at(-1).args, { message: "Delete?", buttons: "OkCancel" });
  for (reply of ["Cancel", "Yes"]) assert.equal(await window.__PARVELL__.dialog.confirm("Delete?"), false);
});

test("the bindings use nothing of the bridge but window.__PARVELL__", () => {
  for (const source of bindings) assert.doesNotMatch(source, /webkit|messageHandlers|INVOKE_KEY|__callback/);
});
