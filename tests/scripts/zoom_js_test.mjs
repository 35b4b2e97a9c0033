// The zoom keys' script as it runs in a page: it starts from the level the native side writes in
// (the view's level when the page loads), steps by 0.2 within 0.2 and 10, and sends each level.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../src/shell/scripts/zoom.js", import.meta.url), "utf8");

function page(level) {
  const sent = [];
  const listeners = {};
  const window = {
    __PARVELL__: {
      core: {
        invoke(command, args) {
          sent.push([command, args.value]);
          return Promise.resolve();
        },
      },
    },
    addEventListener(type, fn) { listeners[type] = fn; },
  };
  const text = level === undefined ? source : source.replace("__PARVELL_ZOOM_LEVEL__", level);
  vm.runInContext(text, vm.createContext({ window, Number, Math }));
  const key = (k) => listeners.keydown({ key: k, ctrlKey: true, preventDefault() {} });
  return { sent, key, levels: () => sent.map(([, value]) => value) };
}

test("a reloaded page goes on from the view's level", () => {
  const { sent, key } = page("1.4000000000000001");
  key("-");
  assert.deepEqual(sent, [["plugin:webview|set_webview_zoom", 1.4000000000000001 - 0.2]]);
});

test("a level that is no number, or out of range, starts at 1", () => {
  for (const level of [undefined, "NaN", "0", "11", "-1"]) {
    const { levels, key } = page(level);
    key("=");
    assert.deepEqual(levels(), [1.2], String(level));
  }
});

test("the steps stop at 10 and 0.2, and 0 goes back to 1", () => {
  const { levels, key } = page("9.9");
  key("+");
  key("+");
  key("0");
  for (let i = 0; i < 60; i++) key("-");
  const seen = levels();
  assert.deepEqual(seen.slice(0, 3), [10, 10, 1]);
  assert.equal(seen[seen.length - 1], 0.2);
});
