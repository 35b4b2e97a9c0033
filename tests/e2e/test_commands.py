"""The page commands on the real program, called by the service's page in the window `main`: the
program's own four commands with their effects on the tray and the window, the zoom keys, and
the core commands that a page author uses.

The page here is driven by the test: it fetches one step at a time from the service (a command
to invoke, or a script to run), does it and reports the outcome. So one launch of the program
serves a whole sequence of checks, and the test looks at the tray and the window between steps.
"""

import unittest

from Xlib import display as xdisplay

from harness import names, wait_for
from harness.driven_page import CommandCase
from harness.window_checks import open_other_window

PRODUCT = names.PRODUCT_NAME
URGENCY_HINT = 1 << 8


class OwnCommandsTest(CommandCase):
    def wm_hints_urgent(self, window_id):
        """The urgency bit of the window's WM_HINTS, read straight from the X server."""
        connection = xdisplay.Display(self.display.name)
        try:
            hints = connection.create_resource_object("window", window_id).get_wm_hints()
            return bool(hints and hints.flags & URGENCY_HINT)
        finally:
            connection.close()

    def test_version_status_update_and_attention(self):
        page, item = self.start(watcher=True)

        out = page.invoke("version")
        self.assertEqual(out, {"ok": "1.0.0"})
        self.assertIsInstance(out["ok"], str)

        self.assertEqual(item.tooltip_text(), PRODUCT)
        cases = [("   ", PRODUCT), ("", PRODUCT), ("\u00a0", PRODUCT), ("\u3000", PRODUCT),
                 (" Online ", f"{PRODUCT}:  Online "), ("\u00a0x\u3000", f"{PRODUCT}: \u00a0x\u3000")]
        for index, (text, expected) in enumerate(cases):
            with self.subTest(text=text):
                # A different tooltip first, so that each case must change it to pass.
                marker = f"step {index}"
                self.assertIsNone(page.ok("set_status", {"text": marker}))
                wait_for(lambda: item.tooltip_text() == f"{PRODUCT}: {marker}", 10,
                         what=f"the tooltip {marker!r}")
                self.assertIsNone(page.ok("set_status", {"text": text}))
                wait_for(lambda: item.tooltip_text() == expected, 10,
                         what=f"the tooltip {expected!r}")

        # Argument errors are answered before the command runs: the tooltip stays as it is and
        # the item announces no change.
        self.assertIsNone(page.ok("set_status", {"text": " Online "}))
        wait_for(lambda: item.tooltip_text() == f"{PRODUCT}:  Online ", 10,
                 what="the tooltip ' Online '")
        changes = len(item.signals("NewToolTip"))
        prefix = "invalid args `text` for command `set_status`: "
        for args, reason in [({}, "command set_status missing required key text"),
                             ({"text": 5}, "invalid type: integer `5`, expected a string")]:
            with self.subTest(args=args):
                self.assertEqual(page.invoke("set_status", args), {"err": prefix + reason})
        # The item's own Id read after the calls is answered after anything they caused.
        item.get("Id")
        self.assertEqual(item.tooltip_text(), f"{PRODUCT}:  Online ")
        self.assertEqual(len(item.signals("NewToolTip")), changes)

        # Nothing was downloaded in this run.
        self.assertEqual(page.invoke("install_update"), {"ok": None})
        self.assertEqual(page.invoke("install_update"), {"ok": None})

        # Attention while another window has the focus: the urgency hint is set, and it goes
        # when the window is focused.
        other = open_other_window(self)
        self.assertFalse(self.wm_hints_urgent(self.window.id))
        self.assertEqual(page.invoke("attention"), {"ok": None})
        wait_for(lambda: self.wm_hints_urgent(self.window.id), 10,
                 what="the urgency hint in WM_HINTS")
        self.assertEqual(self.screen.focused_window(), other.id,
                         "attention must not take the focus")
        self.screen.activate(self.window.id)
        wait_for(lambda: not self.wm_hints_urgent(self.window.id), 10,
                 what="the urgency hint to clear when the window is focused")
        self.assertTrue(self.program.running(), self.program.describe())


class ZoomKeysTest(CommandCase):
    def test_control_with_plus_minus_and_zero(self):
        page, _ = self.start()
        width = lambda: page.script("return window.innerWidth;")["ok"]  # noqa: E731
        base = width()
        self.assertGreater(base, 0)

        def press(key, times):
            self.screen.activate(self.window.id)
            self.xdotool("key", "--clearmodifiers", "--repeat", times, "--delay", 10, key)

        def wait_level(level, what):
            # The page's width in CSS pixels is the view's width divided by the zoom level.
            expected = base / level
            return wait_for(lambda: (lambda w: w if abs(w - expected) <= 1 else None)(width()),
                            20, what=f"{what}: innerWidth {expected:.0f} (level {level})")

        press("ctrl+equal", 50)
        self.assertEqual(wait_level(10, "fifty Ctrl+="), round(base / 10))
        press("ctrl+minus", 50)
        wait_level(0.2, "fifty Ctrl+-")
        press("ctrl+0", 1)
        self.assertEqual(wait_level(1, "Ctrl+0"), base)

        # A single step up from 1 (the level the page's script keeps is its own, reset by "0").
        press("ctrl+equal", 1)
        wait_level(1.2, "one Ctrl+=")

        # The view itself takes levels beyond 0.2 and 10, so the limits seen above are the
        # zoom keys' own and not the web view's.
        for level in (12, 0.1):
            out = page.script(f"return await bridge.webview.getCurrent().setZoom({level});")
            self.assertEqual(out, {"ok": None})
            wait_level(level, f"setZoom({level})")
        self.assertTrue(self.program.running(), self.program.describe())


class CoreCommandsTest(CommandCase):
    def test_what_a_page_author_uses(self):
        page, _ = self.start()
        self.assertEqual(page.invoke("plugin:app|version"), {"ok": "1.0.0"})
        self.assertEqual(page.invoke("plugin:app|name"), {"ok": PRODUCT})
        self.assertEqual(page.invoke("plugin:app|identifier"), {"ok": names.IDENTIFIER})

        window = self.screen.info(self.window.id)
        self.assertEqual(page.invoke("plugin:window|inner_size"),
                         {"ok": {"width": window.geometry.width,
                                 "height": window.geometry.height}})
        self.assertEqual((window.geometry.width, window.geometry.height), (1280, 820))
        self.assertEqual(page.invoke("plugin:window|is_visible"), {"ok": True})
        self.assertEqual(page.invoke("plugin:window|title"), {"ok": PRODUCT})

        # The page listens, emits and receives its own event, once per emit, then stops
        # receiving after unlisten.
        out = page.script("""
          const got = [];
          const unlisten = await bridge.event.listen("site-state", (m) => got.push(m));
          await bridge.event.emit("site-state", {site: 7, online: false});
          await bridge.event.emit("other-event", {ignored: true});
          await bridge.event.emit("site-state", "second");
          const until = Date.now() + 10000;
          while (got.length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
          await unlisten();
          await bridge.event.emit("site-state", "after unlisten");
          await new Promise((r) => setTimeout(r, 300));
          return got;
        """)
        self.assertIn("ok", out, out)
        received = out["ok"]
        self.assertEqual([(m["event"], m["payload"]) for m in received],
                         [("site-state", {"site": 7, "online": False}),
                          ("site-state", "second")])
        self.assertEqual(received[0]["id"], received[1]["id"])

        for paths, expected in [(["a", "b", "c.txt"], "a/b/c.txt"),
                                (["/var", "log/", "../tmp"], "/var/tmp"),
                                (["a", "/b"], "a/b")]:
            with self.subTest(paths=paths):
                self.assertEqual(page.invoke("plugin:path|join", {"paths": paths}),
                                 {"ok": expected})
        self.assertEqual(page.invoke("plugin:path|join", {"paths": "a"}),
                         {"err": "invalid args `paths` for command `join`: "
                                 "invalid type: string \"a\", expected a sequence of strings"})
        self.assertTrue(self.program.running(), self.program.describe())


if __name__ == "__main__":
    unittest.main()
