"""The window's geometry across runs, on the real program: the window-state file written when the
window is closed and when the program ends, the geometry restored at the next start, invalid files
ignored and replaced, and positions on no monitor left to the window manager. A window closed
while maximized is in test_window_maximized.py, the size of the page's first load in
test_window_first_load.py, saves killed part-way in test_faults_kills.py."""

import json
import unittest

from harness.desktop import SCREEN_HEIGHT, SCREEN_WIDTH
from harness.window_state import (
    HEIGHT, KEYS, WIDTH, WindowStateCase, parse_state, record)

class CloseAndRestoreTest(WindowStateCase):
    def test_close_hides_and_saves_then_quit_saves_and_the_next_start_restores(self):
        program, window = self.start_program()
        first = window.frame
        self.assertEqual((window.geometry.width, window.geometry.height), (WIDTH, HEIGHT))
        self.assertTrue(window.centred_on(SCREEN_WIDTH, SCREEN_HEIGHT), window)
        self.assertFalse(self.home.window_state_file.exists(), "saved before any close")

        # The first close saves the window as it opened; the visibility is taken before the
        # window is hidden.
        self.close(program, window)
        self.assert_file_holds(record(WIDTH, HEIGHT, first.x, first.y), ignore={"prev_x", "prev_y"})

        # Back from the tray, the window is where it was when it was hidden.
        window = self.show_from_tray(program, window)
        self.assert_placed(window, first.x, first.y, WIDTH, HEIGHT)

        # A moved and resized window is saved with its new geometry; prev_x and prev_y hold the
        # position before the move.
        window = self.move_resize(window, 100, 80, 1000, 700)
        self.close(program, window)
        self.assert_file_holds(record(1000, 700, 100, 80, first.x, first.y))

        # Ctrl+Q ends the program with status 0 and saves the geometry of that moment.
        window = self.show_from_tray(program, window)
        self.assert_placed(window, 100, 80, 1000, 700)
        window = self.move_resize(window, 300, 200, 1000, 700)
        self.quit_with_keys(program, window)
        self.assert_file_holds(record(1000, 700, 300, 200, 100, 80))

        # The next start opens the window with that size at that position.
        program, window = self.start_program()
        self.assert_placed(window, 300, 200, 1000, 700)
        self.assertFalse(window.maximized)
        self.quit_with_keys(program, window)

    def test_only_size_position_and_maximized_are_restored_and_saved_at_exit(self):
        self.write_state(json.dumps({"main": record(1000, 650, 200, 150, visible=False,
                                                    decorated=False, fullscreen=True)}))
        program, window = self.start_program()
        self.assert_placed(window, 200, 150, 1000, 650)
        self.assertGreater(window.frame.height, window.geometry.height, "no decorations")
        self.assertNotIn("FULLSCREEN", window.states)

        # The save at exit takes size, position and maximized state only: the other fields keep
        # what the file said, although the window shows otherwise.
        window = self.move_resize(window, 260, 170, 1100, 700)
        self.quit_with_keys(program, window)
        self.assert_file_holds(record(1100, 700, 260, 170, 200, 150, visible=False,
                                      decorated=False, fullscreen=True))

        # A close request saves every field from the window.
        program, window = self.start_program()
        self.close(program, window)
        self.assert_file_holds(record(1100, 700, 260, 170, 200, 150))

    def test_position_on_no_monitor_is_left_to_the_window_manager_and_the_size_applied(self):
        self.write_state(json.dumps({"main": record(1000, 650, 5000, 4000, 4900, 3900)}, indent=2))
        program, window = self.start_program()
        self.assertEqual((window.geometry.width, window.geometry.height), (1000, 650))
        frame = window.frame
        self.assertTrue(0 <= frame.x and frame.x + frame.width <= SCREEN_WIDTH
                        and 0 <= frame.y and frame.y + frame.height <= SCREEN_HEIGHT,
                        f"not on the screen: {window}")
        self.assertTrue(program.running())


class InvalidStateFileTest(WindowStateCase):
    def test_invalid_file_ignored_at_start_and_replaced_at_the_next_save(self):
        saved = record(1000, 650, 200, 150, 180, 130)
        valid = json.dumps({"main": saved}, indent=2)
        without_prev_y = {k: v for k, v in saved.items() if k != "prev_y"}
        cases = [  # (what is wrong, file text, restored)
            ("nothing; a key of its own is ignored",
             json.dumps({"main": {**saved, "zoom": 2}}), True),
            ("a missing key", json.dumps({"main": without_prev_y}), False),
            ("a repeated key",
             valid.replace('"width": 1000,', '"width": 1000,\n    "width": 1000,'), False),
            ("a repeated window label", '{"main": %s, "main": %s}' % (valid, valid), False),
            ("a wrong type", json.dumps({"main": {**saved, "maximized": "false"}}), False),
            ("a value out of range", json.dumps({"main": {**saved, "width": -1000}}), False),
            ("a position out of range", json.dumps({"main": {**saved, "x": 2 ** 31}}), False),
            ("broken syntax", valid[: len(valid) // 2], False),
            ("not an object", json.dumps([saved]), False),
        ]
        for problem, text, restored in cases:
            with self.subTest(problem):
                self.write_state(text)
                program, window = self.start_program()
                # Ended whatever the outcome, so that the next start is not handed over to it.
                try:
                    if restored:
                        self.assert_placed(window, 200, 150, 1000, 650)
                    else:
                        self.assertEqual((window.geometry.width, window.geometry.height),
                                         (WIDTH, HEIGHT))
                        self.assertTrue(window.centred_on(SCREEN_WIDTH, SCREEN_HEIGHT), window)
                    self.close(program, window)
                    state = parse_state(self.state_text())
                    self.assertEqual(list(state), ["main"])
                    self.assertEqual(list(state["main"]), KEYS)
                    self.assertEqual((state["main"]["width"], state["main"]["height"]),
                                     (window.geometry.width, window.geometry.height))
                finally:
                    program.kill()


class NoTrayHostTest(WindowStateCase):
    TRAY_HOST = False

    def test_close_minimizes_the_window_and_saves_it(self):
        program, window = self.start_program()
        self.screen.request_close(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, timeout=10,
                               what="the window to be minimized after the close request")
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]),
                         (WIDTH, HEIGHT, window.frame.x, window.frame.y))
        self.assertTrue(saved["visible"])
        self.assertTrue(program.running(), program.describe())


if __name__ == "__main__":
    unittest.main()
