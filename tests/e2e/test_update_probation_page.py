"""The probation of an installed update on the real program, by the page's own road: the updater
facility's check and download_and_install, then the page's restart (plugin:process|restart). The
same table of bad 1.0.1 releases and the good one as test_update_probation.py; and the old
version quit by the user after the page's installation, whose next start runs the new version on
probation."""

import os
import unittest

from harness import wait_for
from harness.sni_watcher import SniWatcher
from harness.updates import (ProbationCase, ProbationTable, UpdateCase, programs_running,
                             read_version, watch_processes)

# The update task's own first check 5 s after start, after the page's check and installation:
# one that came first would find 1.0.1 too, and download it beside the page's.
PAGE_FIRST = {**ProbationCase.TEST_TIMINGS, "first-check": UpdateCase.FIRST_CHECK}


class PageRouteTest(ProbationTable, ProbationCase):
    ROUTE = "page"
    TEST_TIMINGS = PAGE_FIRST


class QuitAfterThePagesInstallTest(ProbationCase):
    TEST_TIMINGS = PAGE_FIRST

    def test_the_next_start_after_a_quit_runs_the_new_version_on_probation(self):
        probation = self.test_timings["probation"] = 8
        self.offer("1.0.1")
        program, page = self.start()
        checked = page.invoke("plugin:updater|check", timeout=60)
        self.assertEqual(checked.get("ok", {}).get("version"), "1.0.1", checked)
        self.assertEqual(page.invoke("plugin:updater|download_and_install",
                                     {"rid": checked["ok"]["rid"]}, timeout=120), {"ok": None})
        # The user quits the old version from the tray menu: a watch takes the previous version
        # over and waits for the next start.
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        item = watcher.wait_for_item(timeout=30)
        item.menu_click(next(e for e in item.menu_entries() if e.label == "Quit").id)
        wait_for(lambda: not program.running(), 30, what="the old version to end")
        self.assertEqual(program.returncode, 0)
        self.assertEqual(read_version(self.bundle), "1.0.1")
        self.assertNotEqual(self.work_leftovers(), [])
        self.assertEqual(len(watch_processes()), 1)

        again = self.launch(binary=self.bundle / "parvell-desktop")
        wait_for(lambda: page.answers("version", "1.0.1"), 60,
                 what="the new version to answer")
        line = self.home.wait_for_log("has passed its probation", timeout=probation + 30)
        self.assertIn("version 1.0.1 has passed its probation; version 1.0.0 was removed", line)
        self.assertEqual(self.work_leftovers(), [])
        # The watch logs its verdict, then ends.
        wait_for(lambda: watch_processes() == [], 10, what="the watch to end")
        self.assertEqual(programs_running(self.bundle / "parvell-desktop"), [again.pid])
        os.killpg(again.pid, 9)


if __name__ == "__main__":
    unittest.main()
