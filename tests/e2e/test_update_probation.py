"""The probation of an installed update on the real program, by the program's own road (the
update task's pending release and `install_update`, which restarts into it): a table of bad 1.0.1
releases, each put back within 90 s with the reason logged and never offered again, and a good one
kept with the previous version removed once the probation is over. The test bundles keep an
installed version on probation for 30 s and give it 15 s to load its page (see ProbationCase).
The same table by the page's own road is in test_update_probation_page.py."""

import os
import unittest

from harness import wait_for
from harness.sni_watcher import SniWatcher
from harness.updates import (ProbationCase, ProbationTable, programs_running, read_version,
                             watch_processes)


class InstallUpdateRouteTest(ProbationTable, ProbationCase):
    ROUTE = "install_update"


class QuitDuringProbationTest(ProbationCase):
    def test_a_quit_by_the_user_is_no_failure_and_the_time_goes_on_at_the_next_start(self):
        probation = self.test_timings["probation"] = 8
        program = self.install()
        wait_for(lambda: self.page.answers("version", "1.0.1"), 60,
                 what="the new version to answer")
        # The user quits from the tray menu.
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        item = watcher.wait_for_item(timeout=30)
        quit_entry = next(e for e in item.menu_entries() if e.label == "Quit")
        item.menu_click(quit_entry.id)
        wait_for(lambda: not programs_running(self.bundle / "parvell-desktop"), 30,
                 what="the new version to end")
        line = self.home.wait_for_log("was quit during its probation", timeout=10)
        self.assertIn("[INFO] version 1.0.1 was quit during its probation", line)
        # Nothing was put back: the new version stays, the previous one waits beside it with its
        # watch.
        self.assertEqual(read_version(self.bundle), "1.0.1")
        self.assertNotEqual(self.work_leftovers(), [])
        self.assertNotEqual(watch_processes(), [])
        self.assertNotIn("did not pass its probation", self.home.read_log())

        # The next start serves the rest of the probation.
        again = self.launch(binary=self.bundle / "parvell-desktop")
        wait_for(lambda: self.page.answers("version", "1.0.1"), 60,
                 what="the new version to answer again")
        line = self.home.wait_for_log("has passed its probation", timeout=probation + 30)
        self.assertIn("version 1.0.1 has passed its probation; version 1.0.0 was removed", line)
        self.assertEqual(self.work_leftovers(), [])
        # The watch logs its verdict, then ends.
        wait_for(lambda: watch_processes() == [], 10, what="the watch to end")
        self.assertTrue(again.running())
        self.assertEqual(read_version(self.bundle), "1.0.1")
        os.killpg(program.pid, 9)


if __name__ == "__main__":
    unittest.main()
