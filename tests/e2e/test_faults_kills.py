"""The program killed (SIGKILL) at random moments on the real program while it saves the window's
state, a few rounds spread over the span of a round of saves. After each kill the file is either
the earlier or the later whole, never empty, partial or a mixture, and the program starts from it
again. The test prints what it tried and what was lost. That a save cut off part-way leaves the
earlier file is shown by the unit tests of the atomic file, whose writes fail part-way at a
limit on the file's size; installations killed part-way are in test_faults_installs.py."""

import collections
import json
import random
import signal
import threading
import unittest

from harness.window_state import HEIGHT, KEYS, WIDTH, WindowStateCase, parse_state


class KilledSaveTest(WindowStateCase):
    # Each round kills at a random moment of its own stretch of EARLIEST to LATEST seconds.
    ROUNDS = 6
    EARLIEST, LATEST = 0.05, 1.5

    def kill_during_saves(self, chooser, positions, earliest, latest):
        """One round: starts the program, checks that it restored what the file holds, drives
        saves until the program is killed at a random moment, and answers what the file holds
        then: "old", "new" or "no file yet"."""
        before = (self.home.window_state_file.read_text()
                  if self.home.window_state_file.exists() else None)
        program, window = self.start_program()
        try:
            if before is None:
                expected = (WIDTH, HEIGHT)
            else:
                saved = parse_state(before)["main"]
                expected = (saved["width"], saved["height"])
                self.assertEqual((window.frame.x, window.frame.y), (saved["x"], saved["y"]))
            self.assertEqual((window.geometry.width, window.geometry.height), expected)
            item = self.tray_item(program)
            timer = threading.Timer(chooser.uniform(earliest, latest), program.signal,
                                    (signal.SIGKILL,))
            timer.start()
            # Close requests as fast as the window manager passes them on, each one a save;
            # the window comes back from the tray and moves between them.
            while program.running():
                x, y = chooser.choice(positions)
                try:
                    self.screen.move_resize(window.id, x, y, 1000, 700)
                    self.screen.request_close(window.id)
                    item.activate(0, 0)
                except Exception:  # noqa: BLE001 - the program died under the request
                    pass
            timer.join()
            self.assertEqual(program.wait(10), -signal.SIGKILL)
        finally:
            # Its web processes too, and the program itself when the round failed early.
            program.kill()
        if not self.home.window_state_file.exists():
            self.assertIsNone(before, "the file went away")
            return "no file yet"
        text = self.state_text()
        state = parse_state(text)
        self.assertEqual(list(state), ["main"], text)
        self.assertEqual(list(state["main"]), KEYS, text)
        # Whole: exactly as the program writes a file, to the last byte. (Its place need not be
        # one the test asked for: a save may read the window while the window manager is still
        # moving it. The next start checks that what is saved is what comes back.)
        self.assertEqual(text, json.dumps(state, indent=2) + "\n")
        return "old" if text == before else "new"

    def test_a_save_killed_at_any_moment_leaves_the_old_or_the_new_state(self):
        seed = random.randrange(1 << 30)
        chooser = random.Random(seed)
        positions = [(40 + 20 * i, 30 + 10 * i) for i in range(20)]
        outcomes = collections.Counter()
        stretch = (self.LATEST - self.EARLIEST) / self.ROUNDS
        for round_number in range(self.ROUNDS):
            earliest = self.EARLIEST + stretch * round_number
            with self.subTest(round=round_number, seed=seed):
                outcomes[self.kill_during_saves(chooser, positions, earliest,
                                                earliest + stretch)] += 1
        print(f"\n{self.ROUNDS} kills at {self.EARLIEST} to {self.LATEST} s into rounds of saves "
              f"(seed {seed}): "
              f"{dict(outcomes)}; every file left was whole and the next start restored it; "
              "lost: nothing")
        self.assertGreater(outcomes["new"], 0, "no round saved before its kill")
        # Files left by killed writers are cleared by the next start.
        program, window = self.start_program()
        leftovers = [p.name for p in self.home.app_state_dir.iterdir()
                     if p.name.startswith(".window-state.json.")]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
