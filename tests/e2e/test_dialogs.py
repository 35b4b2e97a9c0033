"""Native dialogs for the page on the real program: alert returns at once and shows a dialog
titled "Parvell" that is transient for the window, confirm resolves true only for "Ok", and the
message command answers the chosen button when the user has chosen."""

import unittest

from harness import names, wait_for
from test_commands import CommandCase


class DialogTest(CommandCase):
    def dialog_window(self):
        """The program's window other than `main` that is shown, titled with the product name."""
        return self.screen.find_window(
            pid=self.program.pid, title=names.PRODUCT_NAME,
            predicate=lambda w: w.id != self.window.id and w.viewable, timeout=15,
            what="a dialog window")

    def answer(self, dialog, key):
        self.screen.press(key, dialog.id)
        wait_for(lambda: not any(w.id == dialog.id and w.viewable
                                 for w in self.screen.windows(pid=self.program.pid)), 10,
                 what="the dialog to close")

    def test_alert_confirm_and_message(self):
        page, _ = self.start()
        # alert returns before its dialog is even shown.
        self.assertEqual(page.script("""
            const value = alert("Camera 3 is offline");
            return value === undefined ? "returned" : value;"""), {"ok": "returned"})
        dialog = self.dialog_window()
        self.assertEqual(self.screen.transient_for(dialog.id), self.window.id)
        # The page is not blocked while the dialog is up.
        self.assertEqual(page.script("return 1 + 1;"), {"ok": 2})
        self.answer(dialog, "Return")

        for key, expected in [("Return", True), ("Escape", False)]:
            page.script("window.answer = 'pending'; confirm('Acknowledge all?')"
                        ".then((v) => { window.answer = v; }); return true;")
            dialog = self.dialog_window()
            self.assertEqual(page.script("return window.answer;"), {"ok": "pending"})
            self.answer(dialog, key)
            self.assertIs(self.settled_answer(page), expected, key)

        # The message command with custom buttons answers the chosen label; its own title.
        page.script("window.chosen = null; bridge.core.invoke('plugin:dialog|message', "
                    "{message: 'Link down', title: 'Site 2', kind: 'warning', "
                    "buttons: {OkCancelCustom: ['Acknowledge', 'Later']}})"
                    ".then((v) => { window.chosen = v; }); return true;")
        dialog = self.screen.find_window(pid=self.program.pid, title="Site 2",
                                         predicate=lambda w: w.viewable, timeout=15,
                                         what="the Site 2 dialog")
        self.answer(dialog, "Escape")
        self.assertEqual(wait_for(lambda: page.script("return window.chosen;")["ok"], 10,
                                  what="message to answer"), "Later")
        self.assertEqual(page.invoke("plugin:dialog|message", {"message": 1}).get("err", "")[:40],
                         "invalid args `message` for command `mess")

    @staticmethod
    def settled_answer(page):
        return wait_for(lambda: (lambda a: {"v": a} if a != "pending" else None)(
            page.script("return window.answer;")["ok"]), 10, what="confirm to resolve")["v"]


if __name__ == "__main__":
    unittest.main()
