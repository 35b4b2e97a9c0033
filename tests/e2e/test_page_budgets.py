"""A hostile page's flood on the real program: event listeners and the bytes of one emit are
bounded per document, large calls are read away from the main thread so that a cheap call is
not held up behind them, and the main process gives the memory back when the page goes."""

import unittest
from pathlib import Path

from harness import names, wait_for
from harness.driven_page import CommandCase

MB = 1024 * 1024


def rss_bytes(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS for {pid}")


class BudgetTest(CommandCase):
    def test_a_flood_is_bounded_and_a_cheap_call_is_not_held_up(self):
        page, _ = self.start()
        start = rss_bytes(self.program.pid)

        out = page.script("""
            const listened = [];
            for (let i = 0; i < 500; i++) {
              listened.push(await bridge.event.listen("flood", () => {}).then(() => "ok", String));
            }
            const refused = listened.filter((r) => r !== "ok");
            const images = [];
            for (let i = 0; i < 1100; i++) {
              images.push(await bridge.core.invoke("plugin:image|new",
                  {rgba: [0, 0, 0, 255], width: 1, height: 1}).then(() => "ok", String));
            }
            return {
              images: images.filter((r) => r === "ok").length,
              imageRefused: images.find((r) => r !== "ok"),
              ok: listened.length - refused.length,
              refused: refused[0],
              large: await bridge.event.emit("flood", "x".repeat(1024 * 1024)).then(
                  () => "sent", String),
              small: await bridge.event.emit("flood", "alert").then(() => "sent", String),
            };""", timeout=120)["ok"]
        self.assertEqual(out["ok"], 256, out)
        self.assertTrue(out["refused"].startswith("too many event listeners"), out)
        self.assertIn("too large for its 256 listeners", out["large"])
        self.assertEqual(out["small"], "sent")
        self.assertEqual(out["images"], 1024, out)
        self.assertTrue(out["imageRefused"].startswith("too many resources"), out)

        # Twenty calls of 8 MB, then a cheap one: the cheap one is answered before the last
        # large one, as it is not parsed behind them on the main thread.
        order = page.script("""
            const big = "x".repeat(8 * 1024 * 1024);
            const order = [];
            const calls = [];
            for (let i = 0; i < 20; i++) {
              calls.push(bridge.core.invoke("version", {big}).then(() => order.push("large")));
            }
            const sent = performance.now();
            calls.push(bridge.core.invoke("version").then(() => {
              order.push("cheap");
              order.push(performance.now() - sent);
            }));
            await Promise.all(calls);
            return order;""", timeout=120)["ok"]
        cheap_ms = order.pop(order.index("cheap") + 1)
        print(f"\nthe cheap call among 20 of 8 MB was answered in {cheap_ms:.0f} ms")
        self.assertEqual(sorted(order), ["cheap"] + ["large"] * 20)
        self.assertLess(order.index("cheap"), 20, order)

        # The page goes (a reload), and with it what it held.
        loads = len(self.service.find_requests(path="/"))
        page.script("setTimeout(() => location.reload(), 100); return true;")
        wait_for(lambda: len(self.service.find_requests(path="/")) > loads, 30,
                 what="the page to load again")
        self.assertEqual(self.script_again(page, "return location.href;"),
                         {"ok": names.WEBAPP_URL})
        # The new document starts with whole budgets: the old one's listeners and images are
        # gone.
        self.assertEqual(page.script("""
            await bridge.event.listen("flood", () => {});
            await bridge.core.invoke("plugin:image|new", {rgba: [0, 0, 0, 255], width: 1,
                                                          height: 1});
            return await bridge.event.emit("flood", "x".repeat(1024 * 1024)).then(
                () => "sent", String);"""), {"ok": "sent"})
        grown = wait_for(lambda: (lambda g: g if g < 150 * MB else None)(
            rss_bytes(self.program.pid) - start), 30,
            what="the main process to fall back under its start + 150 MB")
        print(f"\nmain process: {start / MB:.0f} MB at start, +{grown / MB:.0f} MB after the flood")
        self.assertTrue(self.program.running(), self.program.describe())


if __name__ == "__main__":
    unittest.main()
