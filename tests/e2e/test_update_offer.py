"""The offer of a downloaded update outlives the page that heard it: a document loaded after the
announcement (a reload) hears "update-ready" as soon as it listens, and the tray menu offers
"Restart to install 1.0.1", which installs it by the same road as `install_update`."""

import unittest

from harness import wait_for
from harness.driven_page import RESTART_STEP_SECONDS
from harness.sni_watcher import SniWatcher
from harness.updates import UpdateCase, programs_running, read_version

# Listens in a document other than the one that began at ORIGIN.
LISTEN = """
    if (performance.timeOrigin === %r) return null;
    await bridge.event.listen("update-ready", (e) => report("update-ready", e.payload));
    return performance.timeOrigin;"""


class OfferTest(UpdateCase):
    def test_a_reloaded_page_hears_of_the_pending_update_and_the_tray_installs_it(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        self.offer("1.0.1")
        program, page = self.start()
        item = watcher.wait_for_item(timeout=30)
        labels = lambda: [e.label for e in item.menu_entries() if e.type != "separator"]
        self.assertNotIn("Restart to install 1.0.1", labels())
        self.assertEqual(self.service.wait_for_report("update-ready", timeout=60), "1.0.1")
        heard = len(self.service.reports("update-ready"))

        # A new document: its listener hears of the waiting update at once, with no new check.
        origin = page.script("return performance.timeOrigin;")["ok"]
        page.script("setTimeout(() => location.reload(), 100); return 1;")
        # The step sent just before the reload is lost with the old document's poll for it:
        # asked again soon, the new document takes it.
        listening = lambda: page.script(LISTEN % origin, timeout=RESTART_STEP_SECONDS).get("ok")
        wait_for(lambda: listening() is not None, 60, what="the reloaded page to listen")
        wait_for(lambda: len(self.service.reports("update-ready")) > heard, 10,
                 what="the new document to hear of the update")
        self.assertEqual(self.service.reports("update-ready")[-1].data, "1.0.1")
        self.assertEqual(len(self.home.read_log().split("update 1.0.1 available")), 2)

        # The tray offers it, and installs it as install_update does: the program restarts into
        # the new version.
        wait_for(lambda: "Restart to install 1.0.1" in labels(), 10, what="the tray's offer")
        entry = next(e for e in item.menu_entries() if e.label == "Restart to install 1.0.1")
        item.menu_click(entry.id)
        wait_for(lambda: not program.running(), 60, what="the old process to end")
        self.assertEqual(program.returncode, 0)
        self.assertEqual(read_version(self.bundle), "1.0.1")
        wait_for(lambda: page.answers("version", "1.0.1"),
                 90, what="the new version to answer")
        self.assertEqual(len(programs_running(self.bundle / "parvell-desktop")), 1)


if __name__ == "__main__":
    unittest.main()
