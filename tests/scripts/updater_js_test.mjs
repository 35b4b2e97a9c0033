// Runs the updater facility's binding against a stand-in for the page's window.__PARVELL__, and
// checks the calls of a check, a download with its progress channel and an install.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../src/app/scripts/updater.js", import.meta.url), "utf8");

function page(answer) {
  const sent = [];
  const channels = new Map();
  let nextChannel = 1;
  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };
  function Resource(rid) { this.rid = rid; }
  Resource.prototype.close = function () { return core.invoke("plugin:resources|close", { rid: this.rid }); };
  const core = {
    invoke(cmd, args) {
      const message = { cmd, args: JSON.parse(JSON.stringify(args)) };
      sent.push(message);
      const reply = answer(message, channels);
      return "err" in reply ? Promise.reject(reply.err) : Promise.resolve(reply.ok);
    },
    Channel,
    Resource,
  };
  const window = { __PARVELL__: { core } };
  vm.runInContext(source, vm.createContext({ window, Promise, Object, Map, JSON }));
  return { updater: window.__PARVELL__.updater, sent, channels };
}

const OFFER = { rid: 7, currentVersion: "1.0.0", version: "1.0.1", date: null, body: "notes", rawJson: {} };

test("check answers null when up to date and an update otherwise", async () => {
  assert.equal(await page(() => ({ ok: null })).updater.check(), null);
  const { updater, sent } = page(() => ({ ok: OFFER }));
  const update = await updater.check({ timeout: 5000, headers: { a: "b" } });
  assert.deepEqual([update.version, update.currentVersion, update.body, update.rid],
                   ["1.0.1", "1.0.0", "notes", 7]);
  assert.deepEqual(sent, [{ cmd: "plugin:updater|check", args: { timeout: 5000, headers: { a: "b" } } }]);
});

test("download reports progress on its channel, then install names both resources", async () => {
  const events = [];
  const { updater, sent, channels } = page((m, open) => {
    if (m.cmd === "plugin:updater|check") return { ok: OFFER };
    if (m.cmd === "plugin:updater|download") {
      const channel = open.get(m.args.onEvent.__channel__);
      channel.onmessage({ event: "Started", data: { contentLength: 3 } });
      channel.onmessage({ event: "Progress", data: { chunkLength: 3 } });
      channel.onmessage({ event: "Finished" });
      return { ok: 9 };
    }
    return { ok: null };
  });
  const update = await updater.check();
  await assert.rejects(update.install(), /before Update.download/);
  await update.download((e) => events.push(e.event));
  assert.deepEqual(events, ["Started", "Progress", "Finished"]);
  assert.equal(channels.size, 0, "the progress channel is closed once the download ends");
  await update.install();
  assert.deepEqual(sent.slice(1).map((m) => [m.cmd, m.args]), [
    ["plugin:updater|download", { rid: 7, onEvent: { __channel__: 1 } }],
    ["plugin:updater|install", { updateRid: 7, bytesRid: 9 }],
    ["plugin:resources|close", { rid: 9 }],
  ]);
});

test("a failed download closes its channel and rejects with the native text", async () => {
  const { updater, channels } = page((m) =>
    m.cmd === "plugin:updater|check" ? { ok: OFFER } : { err: "The resource id 7 is invalid." });
  const update = await updater.check();
  await assert.rejects(update.downloadAndInstall(() => {}), (e) => e === "The resource id 7 is invalid.");
  assert.equal(channels.size, 0);
});
