"""A page's print() on the real program: a loop of print() calls shows one print dialog at a
time, and Quit from the tray still ends the program with status 0. It runs alone (see
tests/e2e/CMakeLists.txt): beside the whole suite on two cores the print dialog did not come
within 30 s in two of four runs."""

import unittest

from harness import wait_for
from harness.driven_page import CommandCase
from harness.window_checks import assert_keeps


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


if __name__ == "__main__":
    unittest.main()
