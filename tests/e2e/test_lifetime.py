"""The program ended while its background work is still pending: a quit from the tray before
the delayed first show has run. Each round must end with status 0 and nothing reported by the
runtime (a build with AddressSanitizer, given as PARVELL_BINARY, reports any use of the
application after it is gone)."""

import unittest

from harness import E2ETestCase, REPORT_SCRIPT, names
from harness.sni_watcher import SniWatcher

ROUNDS = 5
SANITIZER_REPORTS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


class EarlyQuitTest(E2ETestCase):
    def test_quit_before_the_first_show(self):
        self.service.route("/", body=f"<!doctype html><title>{names.PRODUCT_NAME}</title>"
                                     f"{REPORT_SCRIPT}")
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                program = self.launch()
                item = watcher.wait_for_item(timeout=30)
                entries = {e.label: e.id for e in item.menu_entries() if e.type != "separator"}
                # The first show waits 900 ms after the tray is built: this quit comes first.
                item.menu_click(entries["Quit"])
                self.assertEqual(program.wait(30), 0, program.describe())
                for report in SANITIZER_REPORTS:
                    self.assertNotIn(report, program.stderr, program.describe())
                watcher.wait_for_unregistered(item, timeout=10)


if __name__ == "__main__":
    unittest.main()
