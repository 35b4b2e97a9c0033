// Runs the notification, opener, dialog and process bindings against a stand-in for the page's
// window.__PARVELL__ (its invoke and Channel, the only things the bindings may use), and checks
// what the page's Notification, links, alert and confirm send to the native side.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const read = (name) => readFileSync(new URL(`../../../src/app/scripts/${name}`, import.meta.url), "utf8");
const bindings = ["notification.js", "opener.js", "dialog.js", "process.js"].map(read);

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
  const context = vm.createContext({ window, document, URL, setTimeout, Promise, Map, Object, JSON, String, Error, TypeError, Array });
  for (const source of bindings) vm.runInContext(source, context);
  const dispatch = (type, event) => (listeners[type] || []).forEach((fn) => fn(event));
  const deliver = (id, payload) => { const c = channels.get(id); if (c) c.onmessage(payload); };
  return { window, sent, dispatch, deliver };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test("the page's Notification posts notify and never waits for it", async () => {
  const { window, sent } = page((m) => ({ ok: m.cmd.endsWith("is_permission_granted") ? true : null }));
  const options = { body: "B", tag: "t", title: "ignored" };
  const shown = new window.Notification("T", options);
  window.Notification("Only a title", "not an object");
  await settle();
  const notifies = sent.filter((m) => m.cmd === "plugin:notification|notify").map((m) => m.args.options);
  assert.deepEqual(notifies, [{ body: "B", tag: "t", title: "T" }, { title: "Only a title" }]);
  assert.equal(options.title, "ignored", "the page's own options object is left alone");
  assert.equal(shown.title, "T");
  assert.equal(shown.body, "B");
  assert.throws(() => new window.Notification(), TypeError);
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

test("alert returns at once; confirm resolves true only for Ok", async () => {
  let reply = "Ok";
  const { window, sent } = page((m) => ({ ok: m.cmd === "plugin:dialog|message" ? reply : true }));
  assert.equal(window.alert(42), undefined);
  assert.deepEqual(sent.at(-1), { cmd: "plugin:dialog|message", args: { message: "42" } });
  assert.equal(await window.confirm("Delete?"), true);
  assert.deepEqual(sent.at(-1).args, { message: "Delete?", buttons: "OkCancel" });
  for (reply of ["Cancel", "Yes"]) assert.equal(await window.confirm("Delete?"), false);
  const failing = page(() => ({ err: "Command plugin:dialog|message not allowed by ACL" }));
  assert.equal(await failing.window.confirm("x"), false);
});

test("the bindings use nothing of the bridge but window.__PARVELL__", () => {
  for (const source of bindings) assert.doesNotMatch(source, /webkit|messageHandlers|INVOKE_KEY|__callback/);
});
