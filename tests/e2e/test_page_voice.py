"""What a page cannot do in the program's name, on the real program: a frame of another origin
gets neither a dialog nor a password sheet, and no credentials reach its server; the top page's
dialogs name its origin; the screen and the keyboard are taken only just after the user's click;
the program's tray icon is not the page's, and a page's own icons are few and go with it; a
print() loop shows one print dialog and does not hold up Quit; long titles are cut; a foreign
frame's storage is bounded; hostile addresses do not reach the handler as given; a cheap call
is answered while large calls are in flight."""

import unittest

from harness import E2ETestCase, REPORT_SCRIPT, names, wait_for
from harness.browser import TestBrowser
from harness.driven_page import CommandCase
from harness.ocr import wait_for_text
from harness.window_checks import assert_keeps, open_other_window

FOREIGN_HOST = "evil.example"
FOREIGN = f"https://{FOREIGN_HOST}"
ORIGIN_TITLE = f"{names.APP_HOST} says"


def page(body):
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{names.PRODUCT_NAME}"
            f"</title>{REPORT_SCRIPT}</head><body>{body}</body></html>")


# The service's page with two foreign frames: one asks for a password with prompt() at once,
# without a click, the other is a server that answers 401 with a realm of its own. The top page
# reports what the frame saw, then, once the test has looked (and serves /go), asks a question
# of its own.
SERVICE_PAGE = page(f"""
<iframe src="{FOREIGN}/ask"></iframe><iframe src="{FOREIGN}/locked"></iframe>
<script>
window.addEventListener("message", async (e) => {{
  if (e.origin !== "{FOREIGN}") return;
  await report("frame", e.data);
  while (!(await fetch("/go", {{cache: "no-store"}})).ok) {{
    await new Promise((r) => setTimeout(r, 100));
  }}
  const answer = confirm("Acknowledge the alarm?");
  report("confirmed", {{answer: answer}});
}});
</script>""")
ASKING_FRAME = page("""<script>
const typed = prompt("Session locked: enter your system password");
const printed = (print(), "done");
parent.postMessage({prompt: typed, print: printed}, "*");
</script>""")

# A frame of another origin fills its Cache Storage with 1 MB answers, up to 40 MB, and tells
# the top page how far it got; the top page does the same for its own origin.
FILL_CACHE = """
async function fill(limit) {
  const cache = await caches.open("fill");
  const chunk = new Uint8Array(1024 * 1024).fill(7);
  let stored = 0;
  try {
    for (; stored < limit; stored++) await cache.put("/chunk-" + stored, new Response(chunk));
    return {stored: stored, error: null};
  } catch (e) {
    return {stored: stored, error: String(e && e.name)};
  }
}
"""
STORAGE_PAGE = page(f"""
<iframe src="{FOREIGN}/fill"></iframe>
<script>{FILL_CACHE}
window.addEventListener("message", async (e) => {{
  if (e.origin !== "{FOREIGN}") return;
  report("storage", {{frame: e.data, own: await fill(40)}});
}});
</script>""")
FILLING_FRAME = page(f"""<script>{FILL_CACHE}
fill(40).then((r) => parent.postMessage(r, "*"));
</script>""")


class ForeignFrameTest(E2ETestCase):
    def dialogs(self, program, main_id):
        return [w for w in self.screen.windows(pid=program.pid) if w.id != main_id and w.viewable]

    def test_a_foreign_frame_gets_no_dialog_and_no_credentials_and_the_page_names_its_origin(self):
        self.service.route("/", body=SERVICE_PAGE)
        self.service.route("/ask", body=ASKING_FRAME, host=FOREIGN_HOST)
        self.service.route("/locked", status=401, body=b"locked",
                           headers={"WWW-Authenticate": 'Basic realm="Parvell: enter your password"'},
                           host=FOREIGN_HOST)
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        # The frame's prompt() was answered as dismissed, and no dialog came up for it.
        self.assertEqual(self.service.wait_for_report("frame", timeout=30),
                         {"prompt": None, "print": "done"})
        self.assertEqual(self.dialogs(program, window.id), [])
        self.home.wait_for_log("a request for credentials was cancelled: " + FOREIGN, timeout=15)
        locked = [r for r in self.service.requests if r.host == FOREIGN_HOST and r.path == "/locked"]
        self.assertTrue(locked)
        self.assertEqual([r.header("Authorization") for r in locked], [None] * len(locked))
        self.assertIn("a page's prompt was refused", self.home.read_log())

        # The top page's own question names its origin, and waits for the answer.
        self.service.route("/go", body=b"go")
        dialog = self.screen.find_window(
            pid=program.pid, title=ORIGIN_TITLE,
            predicate=lambda w: w.id != window.id and w.viewable, timeout=15,
            what="the top page's dialog")
        self.assertEqual([w.id for w in self.dialogs(program, window.id)], [dialog.id])
        # Inside the dialog too, above the page's text: the window manager cuts the title bar of
        # a small dialog short.
        wait_for_text(self.screen, self.screen.info(dialog.id).geometry, ORIGIN_TITLE,
                      "Acknowledge the alarm?", negate=False)
        self.screen.press("Return", dialog.id)
        self.assertEqual(self.service.wait_for_report("confirmed", timeout=15), {"answer": True})
        self.assertTrue(program.running(), program.describe())

    def test_a_foreign_frames_cache_storage_is_bounded_and_the_services_is_not(self):
        self.service.route("/", body=STORAGE_PAGE)
        self.service.route("/fill", body=FILLING_FRAME, host=FOREIGN_HOST)
        program = self.launch()
        storage = self.service.wait_for_report("storage", timeout=90)
        frame, own = storage["frame"], storage["own"]
        self.assertEqual(frame["error"], "QuotaExceededError", storage)
        self.assertLessEqual(frame["stored"], 20, storage)
        self.assertEqual(own, {"stored": 40, "error": None}, storage)
        self.assertTrue(program.running(), program.describe())


class GestureTest(CommandCase):
    def test_the_screen_and_the_keyboard_only_just_after_a_click_and_escape_leaves_fullscreen(self):
        page, _ = self.start()
        other = open_other_window(self)
        for cmd, args in [("plugin:window|set_focus", None), ("plugin:window|show", None),
                          ("plugin:window|set_fullscreen", {"value": True}),
                          ("plugin:window|unminimize", None)]:
            with self.subTest(cmd=cmd):
                out = page.invoke(cmd, args)
                self.assertIn("err", out)
                self.assertIn("within 5 s of the user's click", out["err"])
        # The other window keeps the keyboard; the page's window took nothing.
        assert_keeps(self, lambda: self.screen.focused_window() == other.id, 1,
                     "the other window to keep the keyboard")
        self.assertNotIn("FULLSCREEN", self.screen.info(self.window.id).states)
        self.assertEqual(page.invoke("plugin:window|cursor_position").get("err"),
                         "the cursor position is given only while the window has the focus")

        # A click in the window (where the other one does not cover it), then the other window
        # takes the keyboard back: the page may now ask for it, and for the whole screen.
        ours, theirs = self.screen.info(self.window.id).geometry, other.geometry
        x, y = ours.x + 10, ours.y + ours.height - 10
        if theirs.x <= x < theirs.x + theirs.width and theirs.y <= y < theirs.y + theirs.height:
            x = ours.x + ours.width - 10
        self.screen.click(x, y)
        wait_for(lambda: self.screen.focused_window() == self.window.id, 10,
                 what="the click to focus the window")
        self.screen.activate(other.id)
        wait_for(lambda: self.screen.focused_window() == other.id, 10,
                 what="the other window to take the focus back")
        self.assertEqual(page.invoke("plugin:window|set_focus"), {"ok": None})
        wait_for(lambda: self.screen.focused_window() == self.window.id, 10,
                 what="the page's focus request to be honoured")
        self.assertEqual(page.invoke("plugin:window|set_fullscreen", {"value": True}), {"ok": None})
        self.screen.wait_until(self.window.id, lambda i: "FULLSCREEN" in i.states,
                               what="the window to go fullscreen")
        self.screen.press("Escape", self.window.id)
        self.screen.wait_until(self.window.id, lambda i: "FULLSCREEN" not in i.states,
                               what="Escape to leave fullscreen")


class TrayTest(CommandCase):
    def ids(self):
        return sorted(self.watcher.published())

    def test_the_programs_icon_is_not_the_pages_and_page_icons_are_few_and_go_with_it(self):
        page, item = self.start(watcher=True)
        labels = [e.label for e in item.menu_entries()]
        menu = page.ok("plugin:menu|new", {"items": [
            {"id": "fake", "text": "Security update ready: click to install"}]})
        for cmd, args in [("set_menu", {"rid": "main", "value": menu}),
                          ("set_tooltip", {"rid": "main", "value": "Software Updater"}),
                          ("set_visible", {"rid": "main", "value": False}),
                          ("remove_by_id", {"id": "main"})]:
            with self.subTest(cmd=cmd):
                out = page.invoke("plugin:tray|" + cmd, args)
                self.assertIn("belongs to the program", out.get("err", ""), out)
        self.assertEqual([e.label for e in item.menu_entries()], labels)
        self.assertEqual(item.tooltip_text(), names.PRODUCT_NAME)

        for i in range(4):
            page.ok("plugin:tray|new", {"options": {"id": f"updater-{i}",
                                                    "tooltip": "Software Updater"}})
        fifth = page.invoke("plugin:tray|new", {"options": {"id": "updater-4"}})
        self.assertIn("at most 4", fifth.get("err", ""), fifth)
        wait_for(lambda: self.ids() == ["main"] + [f"updater-{i}" for i in range(4)], 15,
                 what="the program's icon and the page's four")
        # A new document: the page's icons are gone, the program's stays.
        self.assertEqual(page.script("setTimeout(() => location.reload(), 50); return true;"),
                         {"ok": True})
        wait_for(lambda: self.ids() == ["main"], 15, what="the page's icons to go with it")
        self.assertEqual([e.label for e in item.menu_entries()], labels)


class PrintTest(CommandCase):
    def test_a_print_loop_shows_one_print_dialog_and_quit_still_ends_the_program(self):
        page, item = self.start(watcher=True)
        self.assertEqual(page.script(
            "setTimeout(() => { for (let i = 0; i < 50; i++) print(); }, 0); return true;"),
            {"ok": True})

        def dialogs():
            return [w for w in self.screen.windows(pid=self.program.pid)
                    if w.id != self.window.id and w.viewable]
        wait_for(lambda: dialogs(), 30, what="the print dialog")
        assert_keeps(self, lambda: len(dialogs()) == 1, 1.5, "one print dialog at a time")
        quit_id = next(e.id for e in item.menu_entries() if e.label == "Quit")
        item.menu_click(quit_id)
        self.assertEqual(self.program.wait(10), 0, self.program.describe())


class TextAndAddressTest(CommandCase):
    def test_an_8_mb_title_is_cut_and_hostile_addresses_do_not_reach_the_handler(self):
        browser = TestBrowser(self.home, schemes=("http", "https", "mailto"))
        page, _ = self.start()
        out = page.script("""
            await bridge.core.invoke("plugin:window|set_title", {value: "t".repeat(8 << 20)});
            const title = await bridge.core.invoke("plugin:window|title");
            return {length: [...title].length, last: title.slice(-1)};""", timeout=30)
        self.assertEqual(out, {"ok": {"length": 1024, "last": "\u2026"}})
        self.screen.wait_until(self.window.id, lambda i: len(i.title) == 1024,
                               what="the window's title to be cut")
        self.home.wait_for_log("window title of 8388608 bytes was cut to 1024 characters")

        refused = page.invoke("plugin:opener|open_url",
                              {"url": f"https://{names.APP_HOST}:443@{FOREIGN_HOST}/"})
        self.assertIn("user name or password", refused.get("err", ""), refused)
        self.assertEqual(page.invoke("plugin:opener|open_url",
                                     {"url": "mailto:ops@example.com?attach=/root/.ssh/id_rsa"
                                             "&subject=Alarm"}), {"ok": None})
        wait_for(lambda: browser.opened(), 15, what="the mail handler to start")
        self.assertEqual(browser.opened(), ["mailto:ops@example.com?subject=Alarm"])

    def test_a_cheap_call_is_answered_while_large_calls_are_in_flight(self):
        page, _ = self.start()
        out = page.script("""
            const invoke = bridge.core.invoke;
            const rgba = Array.from({length: 1024 * 1024 * 4}, (_, i) => i & 255);
            let answered = 0;
            const large = [];
            for (let i = 0; i < 20; i++) {
              large.push(invoke("plugin:image|new", {rgba: rgba, width: 1024, height: 1024})
                .then(() => "ok", (e) => String(e)).finally(() => { answered++; }));
            }
            const version = await invoke("plugin:app|version");
            const before = answered;
            const outcomes = await Promise.all(large);
            return {version: typeof version, before: before,
                    outcomes: outcomes.map((o) => o === "ok" || o.startsWith("too many resources"))};
            """, timeout=120)
        self.assertIn("ok", out, out)
        self.assertEqual(out["ok"]["version"], "string")
        # The cheap call overtook the large ones that were still waiting to be sent.
        self.assertLess(out["ok"]["before"], 20, out)
        self.assertEqual(out["ok"]["outcomes"], [True] * 20, out)


if __name__ == "__main__":
    unittest.main()
