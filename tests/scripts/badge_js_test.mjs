// Runs the badge facility's binding against a stand-in for the page's window.__PARVELL__ and a
// Navigator, and checks what navigator.setAppBadge() and clearAppBadge() send and answer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../src/app/scripts/badge.js", import.meta.url), "utf8");

function page(answer) {
  const sent = [];
  const core = {
    invoke(cmd, args) {
      sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const reply = answer(cmd);
      return "err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok);
    },
  };
  function Navigator() {}
  const window = { __PARVELL__: { core }, Navigator };
  vm.runInContext(source, vm.createContext({ window, Promise, Object, Math, isFinite, TypeError,
                                             DOMException }));
  return { navigator: new Navigator(), sent };
}

test("a count, a count of 0 and none at all, and clearing", async () => {
  const { navigator, sent } = page(() => ({ ok: null }));
  assert.equal(await navigator.setAppBadge(3), undefined);
  await navigator.setAppBadge(4.9);
  await navigator.setAppBadge(0);
  await navigator.setAppBadge();
  await navigator.setAppBadge(undefined);
  assert.equal(await navigator.clearAppBadge(), undefined);
  assert.deepEqual(sent, [
    { cmd: "plugin:badge|set", args: { contents: 3 } },
    { cmd: "plugin:badge|set", args: { contents: 4 } },
    { cmd: "plugin:badge|set", args: { contents: 0 } },
    { cmd: "plugin:badge|set", args: {} },
    { cmd: "plugin:badge|set", args: {} },
    { cmd: "plugin:badge|clear", args: {} },
  ]);
  assert.equal(Object.getOwnPropertyDescriptor(Object.getPrototypeOf(navigator), "setAppBadge").enumerable, true);
});

test("contents out of range reject with a TypeError and send nothing", async () => {
  const { navigator, sent } = page(() => ({ ok: null }));
  for (const value of [-1, NaN, Infinity, 2 ** 60, "x"]) {
    await assert.rejects(navigator.setAppBadge(value), TypeError, String(value));
  }
  // Thrown by the conversion itself, in the page's realm.
  await assert.rejects(navigator.setAppBadge(Symbol("s")), (e) => e.name === "TypeError");
  assert.deepEqual(sent, []);
});

test("a page the badge is not granted to is told NotAllowedError", async () => {
  const { navigator } = page(() => ({ err: "Command plugin:badge|set not allowed by ACL" }));
  await assert.rejects(navigator.setAppBadge(1), (e) => e.name === "NotAllowedError" &&
                       e.message.includes("not allowed"));
  await assert.rejects(navigator.clearAppBadge(), (e) => e.name === "NotAllowedError");
});
