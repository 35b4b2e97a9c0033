"""A window maximized, closed, started again and unmaximized on the real program: the file keeps
the size from before maximizing and the place from before it (prev_x, prev_y), the next start
opens the window maximized and unmaximizing puts it back there; a close while minimized takes
nothing of the minimized window. The other window-state cases are in test_window.py; this one
runs alone (see tests/e2e/CMakeLists.txt): the place from before maximizing is taken from the
order in which the window manager's moves reach the program."""

import unittest

from harness import wait_for
from harness.window_state import WindowStateCase, parse_state, record


class MaximizedTest(WindowStateCase):
    def test_window_closed_while_maximized_comes_back_maximized_over_its_earlier_place(self):
        program, window = self.start_program()
        window = self.move_resize(window, 100, 80, 1000, 700)
        # The close shows when the program has seen the move: the window manager's maximize
        # right behind the move would reach the program as one change.
        self.close(program, window)
        self.assertEqual(self.saved()["x"], 100)
        window = self.show_from_tray(program, window)
        self.screen.set_maximized(window.id, True)
        # The maximized state can show before the window manager has moved and resized the
        # window: wait for the place and the size to change too.
        maximized = self.screen.wait_until(
            window.id, lambda w: w.maximized and (w.frame.x, w.frame.y) != (100, 80)
            and (w.geometry.width, w.geometry.height) != (1000, 700),
            what="the window to take the maximized size")
        self.close(program, maximized)
        # The size from before maximizing is kept; the position is the maximized window's, and
        # the one before it is in prev_x and prev_y.
        self.assert_file_holds(record(1000, 700, maximized.frame.x, maximized.frame.y, 100, 80,
                                      maximized=True))
        program.kill()

        # It opens maximized, and closed again it keeps the place from before maximizing.
        program, window = self.start_program()
        self.assertTrue(window.maximized, window)
        self.close(program, window)
        self.assert_file_holds(record(1000, 700, maximized.frame.x, maximized.frame.y, 100, 80,
                                      maximized=True))
        program.kill()

        # Unmaximized, it goes back there with the saved size.
        program, window = self.start_program()
        self.assertTrue(window.maximized, window)
        maximized_size = (window.geometry.width, window.geometry.height)
        self.screen.set_maximized(window.id, False)
        # The maximized state drops before the window manager has resized the window, and the
        # client and its frame may agree on the maximized size for a moment: wait for the size
        # to leave it and for the two to agree before judging the placement.
        window = self.screen.wait_until(
            window.id, lambda w: not w.maximized
            and (w.geometry.width, w.geometry.height) != maximized_size
            and 0 <= w.frame.width - w.geometry.width < 50
            and 0 <= w.frame.height - w.geometry.height < 80,
            what="the window to leave the maximized size")
        self.assert_placed(window, 100, 80, 1000, 700)

        # Closed while minimized: the minimized window's geometry is not taken. A close and a
        # show first make sure the program has seen the unmaximize.
        self.close(program, window)
        window = self.show_from_tray(program, window)
        self.screen.minimize(window.id)
        minimized = self.screen.wait_until(window.id, lambda w: w.iconic)
        self.screen.request_close(minimized.id)
        wait_for(lambda: not parse_state(self.state_text())["main"]["maximized"], 10,
                 what="the save of the close request")
        self.assert_file_holds(record(1000, 700, 100, 80), ignore={"prev_x", "prev_y"})
        self.assertTrue(program.running(), program.describe())

if __name__ == "__main__":
    unittest.main()
