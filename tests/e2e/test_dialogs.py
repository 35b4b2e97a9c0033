"""Native dialogs for the page on the real program: the page's alert, confirm and prompt wait for
the user's answer in a dialog that names the page's origin ("app.parvell.localhost says") and is
transient for the window, one dialog at a
time; a page that floods the user with dialogs can be stopped, and neither the tray's Quit nor a
close of the window is held up by an open dialog. The message command answers the chosen
button."""

import unittest

from harness import names, wait_for
from harness.driven_page import CommandCase

# A page that opens dialogs as fast as the user closes them.
FLOOD = """window.flood = {alerts: 0, confirms: 0};
    setTimeout(() => {
      for (let i = 0; i < 1000; i++) { alert("Alarm " + i); flood.alerts++; }
      for (let i = 0; i < 1000; i++) { confirm("Again?"); flood.confirms++; }
    }, 0);
    return true;"""


class DialogCase(CommandCase):
    def dialog_windows(self):
        """The program's shown windows other than `main`."""
        return [w for w in self.screen.windows(pid=self.program.pid)
                if w.id != self.window.id and w.viewable]

    def next_dialog(self, seen=(), title=f"{names.APP_HOST} says"):
        """Waits for a shown dialog not in `seen`, and checks that it is the only one."""
        dialog = self.screen.find_window(
            pid=self.program.pid, title=title,
            predicate=lambda w: w.id != self.window.id and w.viewable and w.id not in seen,
            timeout=15, what="a dialog window")
        self.assertEqual([w.id for w in self.dialog_windows()], [dialog.id])
        return dialog

    def answer(self, dialog, *keys):
        for key in keys:
            self.screen.press(key, dialog.id)
        wait_for(lambda: not any(w.id == dialog.id and w.viewable
                                 for w in self.screen.windows(pid=self.program.pid)), 10,
                 what="the dialog to close")

    def menu_quit(self, item):
        return next(e.id for e in item.menu_entries() if e.label == "Quit")


class DialogTest(DialogCase):
    def test_alert_confirm_and_prompt_wait_for_the_answer(self):
        page, _ = self.start()
        page.script("window.log = []; setTimeout(() => { alert('Camera 3 is offline'); "
                    "log.push('after alert'); }, 0); return true;")
        dialog = self.next_dialog()
        self.assertEqual(self.screen.transient_for(dialog.id), self.window.id)
        self.answer(dialog, "Return")
        self.assertEqual(page.script("return log;"), {"ok": ["after alert"]})

        cases = [
            ("confirm('Delete?') ? 'removed' : 'kept'", "Return", "removed"),
            ("confirm('Delete?') ? 'removed' : 'kept'", "Escape", "kept"),
            ("await confirm('Acknowledge all?')", "Return", True),
            ("prompt('Site name?', 'Site 4')", "Return", "Site 4"),
            ("prompt('Site name?', 'Site 4')", "Escape", None),
        ]
        for expression, key, expected in cases:
            with self.subTest(expression=expression, key=key):
                page.script("log = []; setTimeout(async () => { log.push(%s); }, 0); "
                            "return true;" % expression)
                self.answer(self.next_dialog(), key)
                self.assertEqual(page.script("return log;"), {"ok": [expected]})

        # The message command with custom buttons answers the chosen label; its own title.
        page.script("window.chosen = null; bridge.core.invoke('plugin:dialog|message', "
                    "{message: 'Link down', title: 'Site 2', kind: 'warning', "
                    "buttons: {OkCancelCustom: ['Acknowledge', 'Later']}})"
                    ".then((v) => { window.chosen = v; }); return true;")
        self.answer(self.next_dialog(title="Site 2"), "Escape")
        self.assertEqual(wait_for(lambda: page.script("return window.chosen;")["ok"], 10,
                                  what="message to answer"), "Later")
        self.assertEqual(page.invoke("plugin:dialog|message", {"message": 1}).get("err", "")[:40],
                         "invalid args `message` for command `mess")

    def test_a_flood_of_dialogs_comes_one_at_a_time_and_can_be_stopped(self):
        page, _ = self.start()
        page.script(FLOOD)
        seen = set()
        # The first two dialogs have no way to stop the page (Alt+D does nothing there); the
        # third has it.
        for keys in [("alt+d", "Return"), ("Return",), ("alt+d", "Return")]:
            dialog = self.next_dialog(seen)
            seen.add(dialog.id)
            self.answer(dialog, *keys)
        flood = wait_for(lambda: (lambda f: f if f["confirms"] == 1000 else None)(
            page.script("return window.flood;")["ok"]), 30, what="the page's loops to end")
        self.assertEqual(flood, {"alerts": 1000, "confirms": 1000})
        self.assertEqual(page.script("alert('ignored'); return [confirm('x'), prompt('y')];"),
                         {"ok": [False, None]})
        self.assertEqual(self.dialog_windows(), [])

    def test_tray_quit_and_window_close_work_while_a_dialog_is_open(self):
        page, item = self.start(watcher=True)
        page.script(FLOOD)
        dialog = self.next_dialog()
        # A close of the window hides it, and its dialog with it.
        self.screen.request_close(self.window.id)
        wait_for(lambda: not self.dialog_windows() and not any(
            w.id == self.window.id and w.viewable for w in self.screen.windows(
                pid=self.program.pid)), 10, what="the window and its dialog to be hidden")
        # Shown again (the tray's left click), the window brings its dialog back.
        item.activate()
        self.assertEqual(self.next_dialog().id, dialog.id)
        item.menu_click(self.menu_quit(item))
        self.assertEqual(self.program.wait(10), 0, self.program.describe())


if __name__ == "__main__":
    unittest.main()
